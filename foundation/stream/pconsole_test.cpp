// The console line format, byte for byte, and the log-file console.
#include "pconsole.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pstream.h"
#include "temp_root_test_helper.h"
#include "tutils_string.h"

namespace {

// Keeps every write as it arrived so the tests see the exact bytes and how
// a line was split into writes.
class RecordingConsole : public PConsole {
 public:
  // Copies by the given length and does not look for a terminator, so a wrong length would show up
  // in the recorded bytes.
  int Write(const char* text, int length) override {
    writes.emplace_back(text, static_cast<size_t>(length));
    return 0;
  }
  std::string all() const {
    std::string out;
    for (const std::string& w : writes) out += w;
    return out;
  }
  std::vector<std::string> writes;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Builds the stamp the console should have written for a given second. The day has no padding
// while the time fields have two digits, as in [2013/Mar/5|14:02:09].
std::string stampFor(time_t when) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t;
  localtime_r(&when, &t);
  char buf[64];
  tutils_sprintf_n(buf, sizeof buf, "[%d/%s/%d|%02d:%02d:%02d]", t.tm_year + 1900, kMonths[t.tm_mon],
                   t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace

TEST(ConsoleTest, LineNumberPrefixExactBytes) {
  struct Case {
    int flags;
    int number;
    const char* expected;
  };
  // The width of four is a minimum: 7 is padded to four places, 9999 fills them and 12345 widens
  // the prefix instead of being cut.
  const Case cases[] = {
      {0, 0, "x=5\r\n"},
      {0, 12, "x=5\r\n"},
      {PConsole::kFlagLineNumbers, 0, "   0:  x=5\r\n"},
      {PConsole::kFlagLineNumbers, 7, "   7:  x=5\r\n"},
      {PConsole::kFlagLineNumbers, 9999, "9999:  x=5\r\n"},
      {PConsole::kFlagLineNumbers, 12345, "12345:  x=5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RecordingConsole con;
    con.flags = c.flags;
    con.lineNumber = c.number;
    con.Dump("x=%d", 5);
    EXPECT_EQ(c.expected, con.all());
    // The counter moves on even in the cases where no number is printed.
    EXPECT_EQ(c.number + 1, con.lineNumber);
    // Prefix, text and line end are separate writes; no empty prefix write.
    EXPECT_EQ(c.flags == 0 ? 2u : 3u, con.writes.size());
  }
}

TEST(ConsoleTest, TimeStampPrefix) {
  for (int flags : {PConsole::kFlagTimeStamps, PConsole::kFlagLineNumbers | PConsole::kFlagTimeStamps}) {
    SCOPED_TRACE(flags);
    RecordingConsole con;
    con.flags = flags;
    const time_t before = std::time(nullptr);
    con.Dump("%s", "hello");
    const time_t after = std::time(nullptr);
    const std::string number = (flags & PConsole::kFlagLineNumbers) ? "   0:  " : "";
    bool matched = false;
    // The clock may tick during Dump, so each second from before to after is tried and one match
    // is enough.
    for (time_t t = before; t <= after && !matched; ++t)
      matched = con.all() == number + stampFor(t) + "    hello\r\n";
    EXPECT_TRUE(matched) << con.all();
  }
}

TEST(ConsoleTest, LongMessagesAreCutAndTextHasNoLineEnd) {
  RecordingConsole con;
  const std::string long_text(3000, 'L');
  con.Dump("%s", long_text.c_str());
  // The 1023-byte buffer leaves 1022 characters beside the terminator. CR LF is a separate write,
  // so the cut cannot remove it.
  EXPECT_EQ(std::string(1022, 'L') + "\r\n", con.all());

  RecordingConsole stream;
  stream.flags = PConsole::kFlagLineNumbers;
  stream << "a";
  stream << "b";
  // A null text still writes its prefix and takes number 2.
  stream << nullptr;
  EXPECT_EQ("   0:  a   1:  b   2:  ", stream.all());
}

TEST(ConsoleTest, DisabledConsoleWritesNothing) {
  RecordingConsole con;
  con.flags = PConsole::kFlagLineNumbers;
  con.enabled = false;
  con.Dump("hidden %d", 1);
  con << "hidden";
  EXPECT_TRUE(con.writes.empty());
  // The disabled check comes before the counter, so hidden lines leave no gap in the numbering.
  EXPECT_EQ(0, con.lineNumber);
  // RecordingConsole overrides only Write, so these three calls show the base class answers.
  EXPECT_EQ(-1, con.Create("x", 0));
  EXPECT_EQ(-1, con.Done());
  EXPECT_EQ(nullptr, con.GetReadableConsole());
}

TEST(FileConsoleTest, WritesNumberedLinesAndAppendsOnRequest) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  const std::string log = root / "install.log";
  {
    PFileConsole con;
    EXPECT_EQ(PConsole::kFlagLineNumbers | PConsole::kFlagTimeStamps, con.flags);
    con.Dump("before any log %d", 1);  // swallowed, but still counts a line
    ASSERT_EQ(0, con.Create(log.c_str(), 0));
    // Turning the time stamps off makes the file's content predictable.
    con.flags = PConsole::kFlagLineNumbers;
    // Character 9 is the tab expected in the file below.
    con.Dump("FILE%c%s", 9, "/opt/a");
    con.Dump("done");
  }
  // The block's end destroyed the console and closed the log. Numbering starts at 1 because the
  // swallowed line took 0.
  EXPECT_EQ("   1:  FILE\t/opt/a\r\n   2:  done\r\n", readFile(log));

  PFileConsole con;
  con.flags = 0;
  // Mode bit 0 keeps the two existing lines; the new one lands after them.
  ASSERT_EQ(0, con.Create(log.c_str(), 1));
  con.Dump("more");
  EXPECT_EQ(-1, con.Done());
  con.Dump("after done");  // swallowed
  EXPECT_EQ("   1:  FILE\t/opt/a\r\n   2:  done\r\nmore\r\n", readFile(log));

  ASSERT_EQ(0, con.Create(log.c_str(), 0));
  con.Dump("first");
  // The log is still open here. The line can be read back at once because the file stream writes
  // straight to its descriptor.
  EXPECT_EQ("first\r\n", readFile(log));

  // A log that cannot be created leaves the console swallowing lines.
  ASSERT_TRUE(root.makeDir("dir"));
  // 21 is EISDIR on Linux: a directory cannot be opened as a log.
  EXPECT_EQ(21, con.Create((root / "dir").c_str(), 0));
  EXPECT_EQ(nullptr, con.GetStream());
  con.Dump("lost");
  // Create had already closed the earlier log before it failed, so the lost line does not reach
  // that file either.
  EXPECT_EQ("first\r\n", readFile(log));
}

TEST(FileConsoleTest, FreshConsoleStartsAtLineZero) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  const std::string log = root / "fresh.log";
  PFileConsole con;
  ASSERT_EQ(0, con.Create(log.c_str(), 0));
  const time_t before = std::time(nullptr);
  con.Dump("hi");
  const time_t after = std::time(nullptr);
  con.Done();
  const std::string line = readFile(log);
  bool matched = false;
  // Leaves flags and lineNumber as constructed, so the line must carry both the number 0 and a
  // stamp.
  for (time_t t = before; t <= after && !matched; ++t)
    matched = line == "   0:  " + stampFor(t) + "    hi\r\n";
  EXPECT_TRUE(matched) << line;
}
