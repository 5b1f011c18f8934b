// The error collection and the calls it makes to the front-end's list.
#include "log_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstallerUI.h"

namespace {

// Checks which calls a LogCollector makes to a front-end and how it stores its lines. RecordingUI
// turns the callbacks into Call values, and expectedCalls builds the sequence that a title and an
// entry count should give. The first test compares the two vectors whole, so order, text and
// repaint flags must all match. The second test needs no front-end and reads the entries back
// through GetCount and GetEntry.
struct Call {
  std::string kind;  // "start" or "end"
  std::string line;  // "(null)" for a repaint-only call
  bool refresh;
  bool operator==(const Call& o) const {
    return kind == o.kind && line == o.line && refresh == o.refresh;
  }
};

// gtest uses this to print readable Call values when the vector comparison fails.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.kind << "(" << c.line << "," << c.refresh << ")";
}

class RecordingUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  void StartDecompress() override { calls.push_back({"start", "", false}); }
  void EndDecompress(const char* line, bool refresh) override {
    calls.push_back({"end", line != nullptr ? line : "(null)", refresh});
  }
  std::vector<Call> calls;
};

std::vector<Call> expectedCalls(const char* title, int entries) {
  std::vector<Call> out;
  if (title != nullptr) {
    out.push_back({"start", "", false});
    out.push_back({"end", title, false});
  }
  for (int i = 0; i < entries; ++i) {
    out.push_back({"start", "", false});
    // The repaint positions are spelled out instead of repeating the collector's modulo. They hold
    // for up to 96 entries; the largest case, 65, ends at index 64.
    out.push_back({"end", "e" + std::to_string(i), i == 0 || i == 32 || i == 64});
  }
  out.push_back({"end", "(null)", true});
  return out;
}

}  // namespace

TEST(LogCollectorTest, OutputRefreshesEvery32ndEntry) {
  struct Case {
    const char* title;
    int entries;
  };
  // 33 entries is the smallest count that reaches the second repaint, at index 32.
  const Case cases[] = {{"Installation errors summary:", 33}, {nullptr, 33}, {"T", 0},
                        {nullptr, 0}, {"T", 65}, {nullptr, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.title ? c.title : "no title") << " " << c.entries);
    LogCollector log;
    for (int i = 0; i < c.entries; ++i) log.AddEntry(("e" + std::to_string(i)).c_str());
    RecordingUI ui;
    log.OutputLogCollection(&ui, c.title);
    EXPECT_EQ(expectedCalls(c.title, c.entries), ui.calls);
  }
  LogCollector log;
  log.AddEntry("x");
  log.OutputLogCollection(nullptr, "ignored");  // no front-end, no calls
}

TEST(LogCollectorTest, EntriesAreCutTo519Characters) {
  LogCollector log;
  log.AddEntry(nullptr);
  EXPECT_EQ(0, log.GetCount());
  const std::string long_line(2000, 'w');
  log.AddEntry(long_line.c_str());
  log.AddEntry("");
  log.AddEntry(std::string(519, 'k').c_str());
  for (int i = 0; i < 250; ++i) log.AddEntry("more");  // crosses two growth steps
  // Three stored lines plus 250 make 253; the null added none.
  ASSERT_EQ(253, log.GetCount());
  EXPECT_EQ(std::string(519, 'w'), log.GetEntry(0));
  EXPECT_EQ("", std::string(log.GetEntry(1)));
  EXPECT_EQ(std::string(519, 'k'), log.GetEntry(2));
  EXPECT_EQ("more", std::string(log.GetEntry(252)));
  EXPECT_EQ(nullptr, log.GetEntry(253));
  EXPECT_EQ(nullptr, log.GetEntry(-1));
  log.Clear();
  EXPECT_EQ(0, log.GetCount());
}
