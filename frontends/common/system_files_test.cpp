#include "system_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "temp_root_test_helper.h"

namespace {

// The head of an action log: template path, backup path, variables block.
std::string logWithVars(const std::string& vars, int count) {
  return "/opt/hello/uninstall/install.xml\r\n/opt/hello/uninstall/backup.dat\r\nNUMVARS\t" +
         std::to_string(count) + "\r\n" + vars + "DIR\t1\t/opt/hello/\r\n";
}

TEST(SystemFiles, StagingRootComesFromTheLoggedSysroot) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  struct Case {
    const char* name;
    std::string log;
    std::string expected;
  } cases[] = {
      {"staged", logWithVars("VAR\tSTDROOT\t/s/opt/hello\r\nVAR\tSYSROOT\t/s\r\n", 2), "/s"},
      // A real installation logs SYSROOT without a value.
      {"real", logWithVars("VAR\tSYSROOT\t\r\nVAR\tSTDROOT\t/opt/hello\r\n", 2), ""},
      {"not logged", logWithVars("VAR\tSTDROOT\t/opt/hello\r\n", 1), ""},
      // Past the counted variables nothing is a variable any more.
      {"after the block", logWithVars("VAR\tSTDROOT\t/o\r\n", 1) + "VAR\tSYSROOT\t/s\r\n", ""},
      {"cut", "/t\r\n/b\r\nNUMV", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root.writeFile("install.log", c.log));
    EXPECT_EQ(c.expected, LoggedStagingRoot(root / "install.log"));
  }
  EXPECT_EQ("", LoggedStagingRoot(root / "absent.log"));
}

TEST(SystemFiles, OnlyTheEmptyProfileTheProbeCreatedIsRemoved) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  const std::string sh = root / "quarn.sh";

  ASSERT_TRUE(root.writeFile("quarn.sh", ""));
  EXPECT_FALSE(RemoveProbedProfile(sh, /*existedBefore=*/true)) << "the admin's own empty file";
  EXPECT_TRUE(PathExists(sh));

  EXPECT_TRUE(RemoveProbedProfile(sh, false));
  EXPECT_FALSE(PathExists(sh));
  EXPECT_FALSE(RemoveProbedProfile(sh, false)) << "nothing there";

  ASSERT_TRUE(root.writeFile("quarn.sh", "export A=1\n"));
  EXPECT_FALSE(RemoveProbedProfile(sh, false)) << "lines were written meanwhile";
  EXPECT_TRUE(PathExists(sh));

  ASSERT_EQ(0, unlink(sh.c_str()));
  ASSERT_EQ(0, symlink("/dev/null", sh.c_str()));
  EXPECT_FALSE(RemoveProbedProfile(sh, false)) << "not a regular file";
}

}  // namespace
