#include "process_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temp_root_test_helper.h"

namespace {

// Puts a directory holding a fake "ps" first on PATH for one scope.
class FakePs {
 public:
  FakePs(const TempRoot& root, const std::string& script) {
    const char* old = std::getenv("PATH");
    old_path_ = old != nullptr ? old : "/usr/bin:/bin";
    ok_ = root.makeDir("bin") && root.writeFile("bin/ps", script, 0755);
    setenv("PATH", (root / "bin:" + old_path_).c_str(), 1);
  }
  ~FakePs() { setenv("PATH", old_path_.c_str(), 1); }
  bool ok() const { return ok_; }

 private:
  std::string old_path_;
  bool ok_;
};

}  // namespace

TEST(ProcessUtils, CountsProcessNamesEndingWithTheName) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  std::string long_line(1500, 'x');
  FakePs ps(root,
            "#!/bin/sh\n"
            "[ \"$1\" = \"-e\" ] || exit 1\n"
            "echo '  PID TTY          TIME CMD'\n"
            "echo '    1 ?        00:00:01 FireFox'\n"
            "echo '    2 ?        00:00:00 xfirefox'\n"
            "echo '    3 ?        00:00:00 firefox-bin'\n"
            "echo '    4 ?        00:00:00 firefox.sh'\n"
            "printf '    5 ?        00:00:00 firefox\\r\\n'\n"
            "echo '    6 ?        00:00:00 " + long_line + "'\n"
            "printf '    7 ?        00:00:00 firefox'\n");
  ASSERT_TRUE(ps.ok());
  struct {
    const char* name;
    int count;
  } cases[] = {
      {"firefox", 3},  // 1, 2 and 5; not -bin, .sh, nor the unterminated 7
      {"FIREFOX", 3},
      {"firefox-bin", 1},
      {"CMD", 1},
      {"thunderbird", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TUtils::uniNumProcessesMatching(c.name), c.count);
  }
  // Names reach no shell: metacharacters are just text that matches nothing.
  EXPECT_EQ(TUtils::uniNumProcessesMatching("x; touch injected"), 0);
  EXPECT_FALSE(root.exists("injected"));
  EXPECT_EQ(TUtils::uniNumProcessesMatching(nullptr), -1);
}

TEST(ProcessUtils, CommandExists) {
  EXPECT_TRUE(ShellUtils::CommandExists("sh"));
  EXPECT_FALSE(ShellUtils::CommandExists("tolva-no-such-command-42"));
  EXPECT_FALSE(ShellUtils::CommandExists("sh; false"));
  EXPECT_FALSE(ShellUtils::CommandExists(""));
  EXPECT_FALSE(ShellUtils::CommandExists(nullptr));
}

TEST(ProcessUtils, TickCountStartsAtZeroAndNeverGoesBack) {
  int first = getTickCount();
  EXPECT_EQ(first, 0);
  int later = TUtils::getTickCount();
  EXPECT_GE(later, first);
}
