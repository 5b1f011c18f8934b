/*
 * Drives wrapping, answer reading, paging and the progress line without a real terminal: input
 * comes from a temporary file or a pipe, and output goes to a memory stream that the test reads
 * back. The tty flag given to ConsoleIO, not the kind of stream, selects paging and redrawing in
 * place. ConsoleIO only borrows its streams, so a test closes its input itself while CapturedOut
 * closes the output. The last test sends a real SIGTERM to the process, which is why it installs
 * the handlers first.
 */
#include "console_io.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "console_signals.h"

namespace {

// An output stream whose text the test reads back.
class CapturedOut {
 public:
  // The stream keeps the addresses of buf_ and size_ and updates them on flush and close, so the
  // object must stay where it was built.
  CapturedOut() { file_ = open_memstream(&buf_, &size_); }
  ~CapturedOut() {
    // Closing flushes and may still write to the buffer, so it has to come before free.
    std::fclose(file_);
    free(buf_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    // buf_ and size_ are only current after a flush, and later output may move the buffer; hence a
    // copy is returned.
    std::fflush(file_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

std::FILE* inputOf(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  // Moves back to the start, and is also what allows a stream just written to be read.
  std::rewind(f);
  return f;
}

int countLines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(WrapText, Cases) {
  // At width 9 "one two" takes 7 columns and " three" would make 13; "three four" needs 10, one
  // too many, so each gets its own line.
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
      // Two-byte letters take one column each and are never split.
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, {"\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.width));
    EXPECT_EQ(c.lines, WrapText(c.text, c.width));
  }
  // A word longer than the width is cut: 5000 letters give 135 pieces of 37 and one of 5. The text
  // is ASCII, so bytes equal columns here.
  for (const auto& line : WrapText(std::string(5000, 'w') + " " + std::string(300, 'v'), 37)) {
    EXPECT_LE(line.size(), 37u);
  }
}

// Columns, not bytes: Cyrillic letters take two bytes and one column,
// the CJK ones three bytes and two columns, a combining accent none.
TEST(WrapText, CountsColumnsAsTheTerminalShowsThem) {
  UseTerminalLocale();
  const std::string privet = "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // 6 letters
  const std::string nihon = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";               // 3 wide
  const std::string accented = "e\xcc\x81";                                      // e + acute
  EXPECT_EQ(6, DisplayWidth(privet));
  EXPECT_EQ(6, DisplayWidth(nihon));
  EXPECT_EQ(1, DisplayWidth(accented));
  EXPECT_EQ(0, DisplayWidth(""));

  // Two words and a blank fill 13 columns exactly. At width 7 the second word gives up one letter,
  // which is two bytes, hence substr(2).
  const struct {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {privet + " " + privet + " " + privet, 13, {privet + " " + privet, privet}},
      {privet + privet, 7, {privet + "\xd0\xbf", privet.substr(2)}},
      // A wide letter that would stand half outside goes to the next line.
      {nihon, 5, {nihon.substr(0, 6), nihon.substr(6)}},
      {accented + accented + accented, 2, {accented + accented, accented}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.width));
    EXPECT_EQ(c.lines, WrapText(c.text, c.width));
  }

  // A Cyrillic paragraph fills a 50-column terminal, not half of it.
  std::string paragraph;
  // Seven words with blanks between them take 7 * 7 - 1 = 48 columns and an eighth would need 55,
  // so 20 words split into 7, 7 and 6.
  for (int i = 0; i < 20; ++i) paragraph += privet + " ";
  const std::vector<std::string> lines = WrapText(paragraph, 50);
  ASSERT_EQ(3u, lines.size());
  for (const auto& line : lines) EXPECT_LE(DisplayWidth(line), 50) << line;
  EXPECT_EQ(48, DisplayWidth(lines[0]));

  EXPECT_EQ(privet.substr(0, 6), CutToWidth(privet, 3));
  // Two wide letters need 4 columns, so only one fits in 3 and a column stays unused.
  EXPECT_EQ(nihon.substr(0, 3), CutToWidth(nihon, 3));
  EXPECT_EQ(nihon.substr(6), TailWithinWidth(nihon, 3));
  // Bar and percent take 19 of the 40 columns, leaving 21 for a path of 30: its start is dropped
  // and the file name kept.
  const std::string line = ProgressLine::Render(50, "/opt/" + privet + privet + privet + "/" + privet, 40);
  EXPECT_LE(DisplayWidth(line), 40) << line;
  EXPECT_NE(std::string::npos, line.find("/" + privet)) << line;
}

TEST(ConsoleIO, ReadLineKeepsEmptyAnswersAndReportsClosedInput) {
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
  // The unterminated "last" still counted as an answer; only a read that finds no byte at all
  // reports the closed input.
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
    std::FILE* in = inputOf("");
    CapturedOut out;
    ConsoleIO io(in, out.file(), true, 80, 10);
    EXPECT_FALSE(io.Page(lines)) << "closed input at a pause";
    std::fclose(in);
  }
}

TEST(ProgressLine, RenderFitsTheWidthAndKeepsTheFileName) {
  EXPECT_EQ("[----------]   0%", ProgressLine::Render(0, "", 40));
  // A percentage above 100 is shown as 100.
  EXPECT_EQ("[##########] 100%  /a/b", ProgressLine::Render(150, "/a/b", 40));
  std::string longPath = "/opt/product/" + std::string(200, 'd') + "/libthing.so";
  std::string line = ProgressLine::Render(55, longPath, 60);
  EXPECT_LE(line.size(), 60u);
  EXPECT_NE(std::string::npos, line.find("libthing.so"));
  EXPECT_NE(std::string::npos, line.find(" 55%"));
  EXPECT_LE(ProgressLine::Render(7, longPath, 20).size(), 20u);
}

TEST(ProgressLine, WithoutTerminalAtMostOneLinePerFivePercent) {
  CapturedOut out;
  // The progress line never reads, so no input stream is needed.
  ConsoleIO io(nullptr, out.file(), false, 80, 24);
  ProgressLine p(io);
  p.Start();
  // Later rounds fall back to 0 and must print nothing again: 0, 5, ... 100 gives 21 lines in
  // total.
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
  EXPECT_EQ(1, countLines(text));
  // The last redraw returns to the line start and erases what is left of a longer text; the one
  // line break comes from End.
  EXPECT_NE(std::string::npos, text.find("\r[##########] 100%\033[K\n"));
}

TEST(ConsoleIO, ASignalWakesAWaitingReadWhichCanBeAskedAgain) {
  // Without the handler the SIGTERM sent below would end the test program.
  ASSERT_TRUE(InstallConsoleSignals());
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::FILE* in = fdopen(fds[0], "r");
  ASSERT_NE(nullptr, in);
  CapturedOut out;
  ConsoleIO io(in, out.file(), false, 80, 24);
  unsigned long seen = ConsoleSignalCount();
  // The check holds seen by reference, so raising seen is how this test acknowledges a signal.
  io.SetInterruptCheck([&seen]() { return ConsoleSignalCount() > seen; }, ConsoleSignalWakeFd());
  // Nothing is typed: only the signal can end the read, whether it comes
  // before the read waits or while it does.
  std::thread sender([]() { kill(getpid(), SIGTERM); });
  std::string line;
  EXPECT_FALSE(io.ReadLine(&line));
  sender.join();
  EXPECT_TRUE(io.Interrupted());
  EXPECT_FALSE(io.InputClosed());
  // Still pending: the next read gives up at once, without reading.
  ASSERT_EQ(4, write(fds[1], "ab\nc", 4));
  EXPECT_FALSE(io.ReadLine(&line));
  // Once acted on, the typed answer is there.
  seen = ConsoleSignalCount();
  // The test does not drain the wake descriptor, so a byte left there must not count as a new
  // interrupt.
  ASSERT_TRUE(io.ReadLine(&line));
  EXPECT_EQ("ab", line);
  EXPECT_FALSE(io.Interrupted());
  // With the write end closed, the reader gets the remaining "c" and then end of input.
  close(fds[1]);
  ASSERT_TRUE(io.ReadLine(&line)) << "a last line without its line end";
  EXPECT_EQ("c", line);
  EXPECT_FALSE(io.ReadLine(&line));
  EXPECT_TRUE(io.InputClosed());
  std::fclose(in);
}

}  // namespace
