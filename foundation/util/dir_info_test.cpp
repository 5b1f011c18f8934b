#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstallerUI.h"
#include "file_utils.h"
#include "log_collector.h"
#include "pconsole.h"
#include "temp_root_test_helper.h"

using InstallerFileUtils::DirInfo;

namespace {

class RecordingConsole : public PConsole {
 public:
  int Write(const char* text, int length) override {
    written.append(text, static_cast<size_t>(length));
    return 0;
  }
  std::string written;
};

class RecordingUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  void StartDecompress() override { ++starts; }
  void EndDecompress(const char* line, bool refresh) override {
    lines.push_back(line != nullptr ? line : "(null)");
    refreshes += refresh;
  }
  int starts = 0;
  int refreshes = 0;
  std::vector<std::string> lines;
};

class DirInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(root_.makeDir("keep"));
    ASSERT_TRUE(root_.writeFile("keep/marker", "x"));
  }
  // Creates rel (ending in '/') and returns the DirInfo the creator keeps.
  DirInfo create(const std::string& rel) {
    int created = 0;
    EXPECT_EQ(InstallerFileUtils::RecursiveCreateDirFromFileName((root_ / rel).c_str(), created), 0);
    return DirInfo((root_ / rel).c_str(), created);
  }
  TempRoot root_;
};

}  // namespace

TEST_F(DirInfoTest, RemovesThreeCreatedLevelsAndKeepsTheParent) {
  DirInfo info = create("keep/a/b/c/");
  ASSERT_EQ(info.levels, 3);
  RecordingConsole console;
  RecordingUI ui;
  LogCollector log;
  EXPECT_EQ(info.Delete(&console, &ui, &log), 0);
  EXPECT_FALSE(root_.exists("keep/a"));
  EXPECT_TRUE(root_.exists("keep/marker"));
  EXPECT_EQ(log.GetCount(), 0);
  ASSERT_EQ(ui.lines.size(), 3u);
  EXPECT_EQ(ui.starts, 3);
  EXPECT_EQ(ui.refreshes, 0);
  EXPECT_EQ(ui.lines[0], "Remove " + (root_ / "keep/a/b/c"));
  EXPECT_EQ(ui.lines[2], "Remove " + (root_ / "keep/a"));
  EXPECT_NE(console.written.find("Dir: " + (root_ / "keep/a/b/c") + " (ok)\r\n"), std::string::npos);
  // Everything already gone: still success.
  EXPECT_EQ(info.Delete(nullptr, nullptr, nullptr), 0);
}

TEST_F(DirInfoTest, ANonEmptyLevelFailsAndIsReported) {
  DirInfo info = create("keep/a/b/c/");
  ASSERT_TRUE(root_.writeFile("keep/a/b/user.txt", "mine"));
  RecordingConsole console;
  RecordingUI ui;
  LogCollector log;
  EXPECT_EQ(info.Delete(&console, &ui, &log), 1);
  EXPECT_FALSE(root_.exists("keep/a/b/c"));
  EXPECT_TRUE(root_.exists("keep/a/b/user.txt"));
  ASSERT_EQ(log.GetCount(), 2);  // b and a
  EXPECT_EQ(std::string(log.GetEntry(0)), "FAILED to remove " + (root_ / "keep/a/b"));
  EXPECT_NE(console.written.find("(failed)"), std::string::npos);

  // Without a front-end the collector still gets the failure.
  LogCollector quiet_log;
  EXPECT_EQ(DirInfo::Delete((root_ / "keep/a").c_str(), nullptr, nullptr, &quiet_log), 1);
  EXPECT_EQ(quiet_log.GetCount(), 1);
}

TEST_F(DirInfoTest, LevelsAndPathFormsDecideWhatIsTried) {
  DirInfo none((root_ / "keep").c_str(), 0);
  EXPECT_EQ(none.Delete(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DirInfo("", 3).Delete(nullptr, nullptr, nullptr), 0);

  // One created level of three: only the deepest is tried; its parents are
  // removed only because removing it left them empty.
  create("keep/x/y/");
  DirInfo deepest((root_ / "keep/x/y/").c_str(), 1);
  ASSERT_TRUE(root_.writeFile("keep/x/other", "x"));
  EXPECT_EQ(deepest.Delete(nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(root_.exists("keep/x/y"));
  EXPECT_TRUE(root_.exists("keep/x/other"));

  // A path without a final separator is tried whole first.
  create("keep/p/q/");
  DirInfo whole((root_ / "keep/p/q").c_str(), 1);
  RecordingUI ui;
  EXPECT_EQ(whole.Delete(nullptr, &ui, nullptr), 0);
  ASSERT_EQ(ui.lines.size(), 2u);
  EXPECT_EQ(ui.lines[0], "Remove " + (root_ / "keep/p/q"));
  EXPECT_EQ(ui.lines[1], "Remove " + (root_ / "keep/p"));
  EXPECT_FALSE(root_.exists("keep/p"));
  EXPECT_TRUE(root_.exists("keep/marker"));
}

TEST_F(DirInfoTest, NeverClimbsIntoAParentThatExistedBefore) {
  // "keep/opt" stands for an empty /opt or /usr/local/bin that was there
  // before the owner created its own level below it.
  ASSERT_TRUE(root_.makeDir("keep/opt"));
  DirInfo info = create("keep/opt/product/bin/");
  ASSERT_EQ(info.levels, 2);
  EXPECT_EQ(info.Delete(nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(root_.exists("keep/opt/product"));
  EXPECT_TRUE(root_.exists("keep/opt"));
}
