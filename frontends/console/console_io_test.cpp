/*
 * Tests wrapping, answer reading, paging and the progress line without a real terminal. Input
 * comes from a temporary file and output goes to a memory stream that the tests read back, while
 * the tty flag and the size are passed straight to the ConsoleIO constructor. That lets the same
 * calls run in both modes, with line counts and control characters telling them apart.
 */
#include "console_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// An output stream whose text the test reads back.
class CapturedOut {
 public:
  // open_memstream brings buf_ and size_ up to date only on a flush or close. So text() flushes
  // before reading them, and the destructor closes the stream before freeing the buffer.
  CapturedOut() { file_ = open_memstream(&buf_, &size_); }
  ~CapturedOut() {
    std::fclose(file_);
    free(buf_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// rewind goes back to the start and allows the switch from writing to reading. The caller closes
// the file, which also deletes it.
std::FILE* inputOf(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  return f;
}

int countLines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(WrapText, Cases) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {""}},
      {"short", 10, {"short"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {"one   two", 4, {"one", "two"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a\r\nb\nc", 10, {"a", "b", "c"}},
      {"para\r\n\r\nnext", 10, {"para", "", "next"}},
      {"tab\there", 20, {"tab here"}},
      {"x", 0, {"x"}},
      // Two-byte letters are never split in the middle.
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 3, {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.width));
    EXPECT_EQ(c.lines, WrapText(c.text, c.width));
  }
  // The 5000 letters hold no blank, so they are cut into 135 lines of 37; the 5 left over stand
  // alone because the break then falls at the blank.
  for (const auto& line : WrapText(std::string(5000, 'w') + " " + std::string(300, 'v'), 37)) {
    EXPECT_LE(line.size(), 37u);
  }
}

TEST(ConsoleIO, ReadLineKeepsEmptyAnswersAndReportsClosedInput) {
  // Covers three line ends in one input: "\r\n", an empty answer, and a last line that stops at
  // the end of the file.
  std::FILE* in = inputOf("first\r\n\nlast");
  CapturedOut out;
  ConsoleIO io(in, out.file(), false, 80, 24);
  std::string line;
  ASSERT_TRUE(io.ReadLine(&line));
  EXPECT_EQ("first", line);
  ASSERT_TRUE(io.ReadLine(&line));
  EXPECT_EQ("", line);
  ASSERT_TRUE(io.ReadLine(&line));
  EXPECT_EQ("last", line);
  EXPECT_FALSE(io.ReadLine(&line));
  EXPECT_TRUE(io.InputClosed());
  EXPECT_FALSE(io.ReadLine(&line)) << "stays closed";
  std::fclose(in);
}

TEST(ConsoleIO, PagesOnlyOnATerminalAndQuitSkipsTheRest) {
  std::vector<std::string> lines;
  for (int i = 0; i < 25; ++i) lines.push_back("line " + std::to_string(i));
  {
    std::FILE* in = inputOf("");
    CapturedOut out;
    ConsoleIO io(in, out.file(), false, 80, 10);
    EXPECT_TRUE(io.Page(lines));
    EXPECT_EQ(std::string::npos, out.text().find("More"));
    EXPECT_EQ(25, countLines(out.text()));
    std::fclose(in);
  }
  {
    std::FILE* in = inputOf("\nq\n");
    CapturedOut out;
    ConsoleIO io(in, out.file(), true, 80, 10);
    EXPECT_TRUE(io.Page(lines));
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("line 17"));
    EXPECT_EQ(std::string::npos, text.find("line 18")) << "q skips the rest";
    std::fclose(in);
  }
  {
    // The first pause already meets the end of the file.
    std::FILE* in = inputOf("");
    CapturedOut out;
    ConsoleIO io(in, out.file(), true, 80, 10);
    EXPECT_FALSE(io.Page(lines)) << "closed input at a pause";
    std::fclose(in);
  }
}

TEST(ProgressLine, RenderFitsTheWidthAndKeepsTheFileName) {
  EXPECT_EQ("[----------]   0%", ProgressLine::Render(0, "", 40));
  // 150 is clamped to 100, and a width of 40 selects the ten-cell bar.
  EXPECT_EQ("[##########] 100%  /a/b", ProgressLine::Render(150, "/a/b", 40));
  std::string longPath = "/opt/product/" + std::string(200, 'd') + "/libthing.so";
  std::string line = ProgressLine::Render(55, longPath, 60);
  EXPECT_LE(line.size(), 60u);
  EXPECT_NE(std::string::npos, line.find("libthing.so"));
  EXPECT_NE(std::string::npos, line.find(" 55%"));
  // Below 30 columns there is no bar. "  7%" and two blanks take 6 columns, leaving room for 13:
  // "..." and the last 10 characters of the path.
  EXPECT_LE(ProgressLine::Render(7, longPath, 20).size(), 20u);
}

TEST(ProgressLine, WithoutTerminalAtMostOneLinePerFivePercent) {
  CapturedOut out;
  // A null input is enough, since the progress line only writes.
  ConsoleIO io(nullptr, out.file(), false, 80, 24);
  ProgressLine p(io);
  p.Start();
  // Only the first round prints, steps 0 to 20. The later ones start again below the last step and
  // add nothing, which leaves 21 lines.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i <= 100; ++i) {
      p.SetCurrent(("/f" + std::to_string(i)).c_str());
      p.SetPercent(i);
    }
  }
  p.End();
  std::string text = out.text();
  EXPECT_EQ(21, countLines(text));
  EXPECT_EQ(std::string::npos, text.find('\r'));
  p.SetPercent(50);
  EXPECT_EQ(text, out.text()) << "ended lines are not drawn";
}

TEST(ProgressLine, OnATerminalRedrawsInPlace) {
  CapturedOut out;
  ConsoleIO io(nullptr, out.file(), true, 50, 24);
  ProgressLine p(io);
  p.Start();
  for (int i = 0; i <= 100; i += 10) p.SetPercent(i);
  p.End();
  std::string text = out.text();
  // The single line end comes from End; all redraws share one row.
  EXPECT_EQ(1, countLines(text));
  EXPECT_NE(std::string::npos, text.find("\r[##########] 100%\033[K\n"));
}

}  // namespace
