// Shortcut scripts and symbolic links: the script bytes, target quoting,
// what is recorded for the uninstall, and what the uninstall removes.
#include "shortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "LinuxInstaller.h"
#include "engine_test_support.h"
#include "fake_programs_test_support.h"

namespace {

using engine_test::readFile;

// The cases cover both branches of ShortcutCommandTarget. A target with quotes at both ends comes
// back as written, with "./" in front of the opening quote when its first inner character is not
// "/". Other targets are escaped first and enclosed only when they hold a blank, so "./" then
// lands inside the quotes. A lone quote character is too short to count as enclosed, so it is
// escaped and becomes ./\".
TEST(ShortcutBytes, CommandTargetQuoting) {
  struct Case {
    const char* target;
    const char* command;
  } cases[] = {
      {"/opt/app/bin/app", "/opt/app/bin/app"},
      {"bin/app", "./bin/app"},
      {"/opt/my app/run", "\"/opt/my app/run\""},
      {"my app/run", "\"./my app/run\""},
      {"/opt/a\"b/run", "/opt/a\\\"b/run"},
      {"/opt/a\"b c/run", "\"/opt/a\\\"b c/run\""},
      {"\"/opt/quoted app\"", "\"/opt/quoted app\""},
      {"\"rel app\"", "./\"rel app\""},
      {"\"", "./\\\""},
      {"", "./"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(ShortcutCommandTarget(c.target), c.command);
  }
}

TEST(ShortcutBytes, WholeScripts) {
  // The blank between command and arguments is written even when the arguments are empty, so the
  // last line ends in a blank before its LF.
  EXPECT_EQ(ShortcutScript("/opt/app/bin/app", "", "/opt/app"),
            "#!/bin/bash\n\n# This is a shortcut, created by the Quarn Installer.\n\n"
            "cd \"/opt/app\"\n/opt/app/bin/app \n");
  // A null start directory gives cd "" and not a missing line. The arguments go in unescaped,
  // because they are shell text that may carry quotes of its own.
  EXPECT_EQ(ShortcutScript("bin/app", "-x \"a b\"", nullptr),
            "#!/bin/bash\n\n# This is a shortcut, created by the Quarn Installer.\n\n"
            "cd \"\"\n./bin/app -x \"a b\"\n");
  // A start directory cannot end its quotes or run a command.
  EXPECT_EQ(ShortcutScript("/x", "", "/opt/a\"b`c`"),
            "#!/bin/bash\n\n# This is a shortcut, created by the Quarn Installer.\n\n"
            "cd \"/opt/a\\\"b\\`c\\`\"\n/x \n");
  // In a URL "$" is escaped too, so bash hands $c to the browser literally. ShortcutScript leaves
  // "$" alone in the start directory, where a variable reference still expands.
  EXPECT_EQ(WebLinkScript("firefox", "http://example.com//a?b=$c\"d"),
            "#!/bin/bash\n\n# This is a www shortcut, created by the Quarn Installer.\n\n"
            "firefox \"http://example.com//a?b=\\$c\\\"d\"\n");
}

class ShortcutFiles : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return root_.file(name); }
  // The size passed is a fixed 4096, so out must point to a buffer of at least that many bytes.
  // Tests that compare script bytes rely on the fixed empty arguments and the start directory
  // /opt.
  bool create(ShortcutType type, const std::string& at, const char* target, char* out) {
    return engine_.createShortcut(type, at.c_str(), target, "desc", "", "/opt", out, 4096,
                                  nullptr);
  }
  engine_test::TempRoot root_;
  LinuxInstaller engine_{0, false, nullptr, nullptr};
};

TEST_F(ShortcutFiles, ScriptsAndLinksAreRecordedAndUndone) {
  char out[4096];
  ASSERT_TRUE(create(SHORTCUT_FILE, path("run app"), "/opt/app/bin/app", out));
  EXPECT_EQ(std::string(out), "SHORTCUT\t" + path("run app") + "\n");
  EXPECT_EQ(readFile(path("run app")), ShortcutScript("/opt/app/bin/app", "", "/opt"));
  struct stat st;
  ASSERT_EQ(stat(path("run app").c_str(), &st), 0);
  // The exact mode holds under any umask because writeNewScript calls Fchmod after Open; with
  // umask 022, Open alone would give 0755.
  EXPECT_EQ(st.st_mode & 0777, 0775u);

  // An empty target is still accepted, and the uninstall shortcut is logged under the same
  // SHORTCUT word as a launcher, so undoShortcut needs no third kind.
  ASSERT_TRUE(create(SHORTCUT_UNINSTALL, path("uninstall"), "", out));
  EXPECT_EQ(std::string(out), "SHORTCUT\t" + path("uninstall") + "\n");

  ASSERT_TRUE(create(SHORTCUT_SYMLINK, path("link"), "../target", out));
  EXPECT_EQ(std::string(out), "SYMLINK\t" + path("link") + "\n");
  // readlink adds no terminating NUL; the zeroed buffer and the size less one supply it.
  char target[64] = {0};
  ASSERT_GT(readlink(path("link").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_STREQ(target, "../target");

  // The uninstall gets the text without its LF and removes exactly the path.
  root_.write("run", "keep");
  // The path is everything after the tab, blanks included. Stopping at the blank in "run app"
  // would hit the neighbour "run", which must survive.
  EXPECT_TRUE(engine_.undoShortcut(("SHORTCUT\t" + path("run app")).c_str(), nullptr));
  EXPECT_TRUE(engine_.undoShortcut(("SYMLINK\t" + path("link")).c_str(), nullptr));
  EXPECT_NE(access(path("run app").c_str(), F_OK), 0);
  EXPECT_NE(access(path("link").c_str(), F_OK), 0);
  EXPECT_EQ(readFile(path("run")), "keep");
  // Already gone: still done.
  EXPECT_TRUE(engine_.undoShortcut(("SYMLINK\t" + path("link")).c_str(), nullptr));
  // In order: an unknown kind, no tab, a tab with no path after it, and no kind at all. Each is
  // refused before the file system is touched.
  for (const char* bad : {"FILE\tx", "SHORTCUT", "SHORTCUT\t", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(engine_.undoShortcut(bad, nullptr));
  }
}

TEST_F(ShortcutFiles, DamagedRecordsNeverTakeAUsersFile) {
  char out[4096];
  ASSERT_TRUE(create(SHORTCUT_FILE, path("tool-launcher"), "/opt/tool", out));
  ASSERT_TRUE(create(SHORTCUT_SYMLINK, path("tool-link"), "/opt/tool", out));
  root_.write("tool", "the user's tool\n");
  // The link leads to a regular file, but IsShortcutScript uses Lstat and so judges the link
  // itself, which is no script.
  ASSERT_EQ(symlink("/usr/bin/env", path("other-link").c_str()), 0);
  // Every cut of the two records: the user's regular file stays. (A cut
  // link record can only be told from a whole one by the kind of file.)
  for (const std::string& full :
       {"SHORTCUT\t" + path("tool-launcher"), "SYMLINK\t" + path("tool-link")}) {
    // The loop stops one byte short of the whole record. The cut that ends right after "tool"
    // names the user's file exactly. The result is not checked because it varies: false until at
    // least one byte of the path is present, true from then on.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      SCOPED_TRACE(full.substr(0, cut));
      engine_.undoShortcut(full.substr(0, cut).c_str(), nullptr);
      EXPECT_EQ(readFile(path("tool")), "the user's tool\n");
    }
  }
  // A record of the wrong kind leaves what it names.
  EXPECT_TRUE(engine_.undoShortcut(("SYMLINK\t" + path("tool-launcher")).c_str(), nullptr));
  EXPECT_TRUE(engine_.undoShortcut(("SHORTCUT\t" + path("other-link")).c_str(), nullptr));
  struct stat st;
  EXPECT_EQ(lstat(path("tool-launcher").c_str(), &st), 0);
  EXPECT_EQ(lstat(path("other-link").c_str(), &st), 0);
  // The whole records remove what was made.
  EXPECT_TRUE(engine_.undoShortcut(("SHORTCUT\t" + path("tool-launcher")).c_str(), nullptr));
  EXPECT_TRUE(engine_.undoShortcut(("SYMLINK\t" + path("tool-link")).c_str(), nullptr));
  // lstat looks at the name itself. A call that follows links could report a link as gone merely
  // because its target does not exist.
  EXPECT_NE(lstat(path("tool-launcher").c_str(), &st), 0);
  EXPECT_NE(lstat(path("tool-link").c_str(), &st), 0);
}

TEST_F(ShortcutFiles, WhatAlreadyStandsAtThePathIsNeitherChangedNorRecorded) {
  char out[4096];
  root_.write("existing", "user data");
  // A dangling link counts as occupied, since createShortcut looks with Lstat; a check that
  // followed the link would find nothing there.
  ASSERT_EQ(symlink("/nowhere", path("dangling").c_str()), 0);
  for (ShortcutType type : {SHORTCUT_SYMLINK, SHORTCUT_FILE, SHORTCUT_UNINSTALL}) {
    SCOPED_TRACE(type);
    for (const char* name : {"existing", "dangling"}) {
      // The junk shows that createShortcut empties out itself. Leftover text would otherwise reach
      // the action log as a record.
      std::snprintf(out, sizeof(out), "junk");
      EXPECT_TRUE(create(type, path(name), "/opt/app", out));
      EXPECT_STREQ(out, "");
    }
  }
  EXPECT_EQ(readFile(path("existing")), "user data");
  char target[64] = {0};
  ASSERT_GT(readlink(path("dangling").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_STREQ(target, "/nowhere");
}

TEST_F(ShortcutFiles, FailuresLeaveNothingAndRecordNothing) {
  char out[4096];
  EXPECT_FALSE(create(SHORTCUT_FILE, path("missing/dir/app"), "/x", out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(create(SHORTCUT_SYMLINK, path("missing/link"), "/x", out));
  // The value 5 is outside the accepted range and is refused before any file is made; without that
  // check it would fall through to the launcher branch.
  EXPECT_FALSE(create(static_cast<ShortcutType>(5), path("five"), "/x", out));
  EXPECT_NE(access(path("five").c_str(), F_OK), 0);
  // A missing parent directory is an error and is not created along the way.
  EXPECT_NE(access(path("missing").c_str(), F_OK), 0);
}

TEST_F(ShortcutFiles, WebLinksNameTheBrowserFoundOnPath) {
  char out[4096];
  const std::string bin = root_.file("bin");
  mkdir(bin.c_str(), 0755);
  {
    // PATH holds only the empty bin directory at first, so browsers installed on the test machine
    // cannot affect the result.
    fake_programs::ScopedEnv path_env("PATH", bin.c_str());
    EXPECT_FALSE(create(SHORTCUT_URL, path("web"), "http://example.com//docs", out));
    EXPECT_STREQ(out, "");
    // The failed attempt must leave the path free: a leftover file would make the next create
    // return true with an empty record.
    EXPECT_NE(access(path("web").c_str(), F_OK), 0);

    root_.write("bin/lynx", "#!/bin/sh\n");
    chmod(root_.file("bin/lynx").c_str(), 0755);
    ASSERT_TRUE(create(SHORTCUT_URL, path("web"), "http://example.com//docs", out));
  }
  EXPECT_EQ(std::string(out), "SHORTCUT\t" + path("web") + "\n");
  // The script holds the bare name lynx, not its full path, so bash looks it up on PATH when the
  // link is opened.
  EXPECT_EQ(readFile(path("web")),
            "#!/bin/bash\n\n# This is a www shortcut, created by the Quarn Installer.\n\n"
            "lynx \"http://example.com//docs\"\n");
  struct stat st;
  ASSERT_EQ(stat(path("web").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
}

}  // namespace
