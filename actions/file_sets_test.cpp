// File sets, install types and aliases read from templates parsed from
// strings, with a real package behind the packed-file lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_test_support.h"
#include "template_test_engine.h"

namespace {

// Checks how a template's install types, file sets and entries become the engine's lists, and how
// an alias leads to packed data or to a path on disk. The fixture opens a package, parses the
// template and calls GetFilesInfo in that order, because entry sizes are looked up in the package
// while the lists are built. The limits test builds its own engine without a package.
const char* kTemplate =
    "<QuarnGroupInstallation>"
    "<InstallType Name='Full' Default='1'><Desc>Everything</Desc></InstallType>"
    "<InstallType Name='Bare' EditFileSets='3x'/>"
    "<FileSet name='Core' Desc='core files' Condition='[A]==1'>"
    "<FN Dest='[STDROOT]/bin' Executable='0' StripExeExt='1'>x/tool.bin</FN>"
    "<FN Dest='[STDROOT]/doc' StripExeExt='1' OkIfMissing='' BackupExisting='1'>doc\\readme.txt</FN>"
    "<FN Alias='Logo' ExpandVarsInFile='1' Condition='[B]==2'>../gui/logo.png</FN>"
    "<FN Dest='x'></FN>"
    "</FileSet>"
    "<FileSet Desc='nameless'><FN Dest='/x'>lost.txt</FN></FileSet>"
    "<FileSet Name='Extra'>"
    "<FN Dest='[STDROOT]/uninstall/icons' Alias='AppIcon'>../gui/icons/icon.png</FN>"
    "<FN>plain</FN>"
    "<Other Alias='Odd' Dest='/odd'>dir/odd.dat</Other>"
    "</FileSet>"
    "</QuarnGroupInstallation>";

class FileSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pkg = root_.file("p.bin");
    // Two members share the name Logo; the size lookup and GetAliasData are both expected to pick
    // the later one, 7 bytes and not 3.
    ASSERT_TRUE(engine_test::writePackage(pkg, {{"xtool.bin", "12345"},
                                                {"Logo", "old"},
                                                {"Logo", "PNGDATA"},
                                                {"unlisted", "zz"}}));
    ASSERT_EQ(0, engine_.Init(pkg.c_str(), 0, 0));
    engine_.load(kTemplate);
    ASSERT_EQ(0, engine_.GetFilesInfo());
  }

  engine_test::TempRoot root_;
  TemplateTestEngine engine_;
};

TEST_F(FileSetsTest, InstallTypes) {
  ASSERT_EQ(2, engine_.installTypes.Count());
  EXPECT_STREQ("Full", engine_.installTypes[0].name);
  EXPECT_STREQ("Everything", engine_.installTypes[0].desc);
  EXPECT_EQ(1, engine_.installTypes[0].isDefault);
  EXPECT_EQ(0, engine_.installTypes[0].editFileSets);
  EXPECT_STREQ("", engine_.installTypes[1].desc);
  EXPECT_EQ(3, engine_.installTypes[1].editFileSets);
}

// Sets keep template order, but the entries inside a set come last first. Core loses its FN
// without text, Extra its Other tag, and the nameless set is skipped with its file, which leaves 3
// + 2 = 5 entries. Flags go by presence, so Executable='0' is true, while StripExeExt without
// Executable stays false.
TEST_F(FileSetsTest, SetsAndEntriesInOrder) {
  ASSERT_EQ(2, engine_.fileSets.Count());
  EXPECT_STREQ("Core", engine_.fileSets[0].name);
  EXPECT_STREQ("core files", engine_.fileSets[0].desc);
  EXPECT_STREQ("[A]==1", engine_.fileSets[0].condition);
  EXPECT_STREQ("Extra", engine_.fileSets[1].name);

  struct Expect {
    int set;
    const char* fileName;
    // Without an Alias attribute this is the whole path minus its slashes and backslashes:
    // x/tool.bin gives xtool.bin, the name the package lookup needs.
    const char* alias;
    const char* dest;
    uint32_t size;
    bool expand, exe, missing, strip, backup;
  } expected[] = {
      {0, "logo.png", "Logo", "", 7, true, false, false, false, false},
      {0, "readme.txt", "docreadme.txt", "[STDROOT]/doc", 0, false, false, true, false, true},
      {0, "tool.bin", "xtool.bin", "[STDROOT]/bin", 5, false, true, false, true, false},
      {1, "plain", "plain", "", 0, false, false, false, false, false},
      {1, "icon.png", "AppIcon", "[STDROOT]/uninstall/icons", 0, false, false, false, false, false},
  };
  ASSERT_EQ(5, engine_.fileNames.Count());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const FILENAMES& f = engine_.fileNames[i];
    const Expect& x = expected[i];
    EXPECT_EQ(x.set, f.fileSet);
    EXPECT_STREQ(x.fileName, f.fileName);
    EXPECT_STREQ(x.alias, f.alias);
    EXPECT_STREQ(x.dest, f.dest);
    EXPECT_EQ(x.size, f.size);
    EXPECT_EQ(x.expand, f.expandVars);
    EXPECT_EQ(x.exe, f.executable);
    EXPECT_EQ(x.missing, f.okIfMissing);
    EXPECT_EQ(x.strip, f.stripExeExt);
    EXPECT_EQ(x.backup, f.backupExisting);
  }
  EXPECT_STREQ("[B]==2", engine_.fileNames[0].condition);
}

TEST_F(FileSetsTest, AliasData) {
  int size = -7;
  TUtils::PtrArray<unsigned char> data = engine_.GetAliasData("Logo", size);
  ASSERT_EQ(7, size);
  EXPECT_EQ(0, std::memcmp(data.GetBuf(), "PNGDATA", 7));
  data = engine_.GetAliasData("unlisted", size);
  EXPECT_EQ(2, size);
  // A name that is not found leaves size unwritten; -7 is a value no found file could give.
  size = -7;
  data = engine_.GetAliasData("nothing", size);
  EXPECT_EQ(-7, size);
}

// The search takes any child of a file set, not just FN, so Odd resolves; names compare
// case-sensitively, so appicon does not. The result is -1 even on success, so only the buffer
// tells.
TEST_F(FileSetsTest, AliasDestination) {
  // The trailing slash meets the one in [STDROOT]/uninstall, and the doubled slash must come out
  // single.
  ASSERT_EQ(0, engine_.SetVar("STDROOT", "/opt/app/"));
  struct Case {
    const char* alias;
    const char* written;  // null: the buffer stays as it was
  } cases[] = {{"AppIcon", "/opt/app/uninstall/icons/icon.png"},
               {"Odd", "/odd/odd.dat"},
               {"Logo", nullptr},  // no Dest
               {"appicon", nullptr},
               {"missing", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    char buf[64] = "untouched";
    EXPECT_EQ(-1, engine_.GetAliasDestination(c.alias, buf, sizeof(buf)));
    EXPECT_STREQ(c.written != nullptr ? c.written : "untouched", buf);
  }
  // Eight bytes hold seven characters and the NUL, so the path is cut after /opt/ap.
  char small[8] = "x";
  EXPECT_EQ(-1, engine_.GetAliasDestination("AppIcon", small, sizeof(small)));
  EXPECT_STREQ("/opt/ap", small);
  EXPECT_EQ(-1, engine_.GetAliasDestination(nullptr, small, sizeof(small)));
  EXPECT_EQ(-1, engine_.GetAliasDestination("AppIcon", nullptr, 10));
  EXPECT_EQ(-1, engine_.GetAliasDestination("AppIcon", small, 0));
}

TEST(FileSetsLimits, LongTextsAreCut) {
  std::string name(250, 'n');
  std::string path(300, 'p');
  TemplateTestEngine e("<R><FileSet Name='" + name + "'><FN Dest='" + std::string(600, 'd') +
                       "'>a/" + path + "</FN></FileSet></R>");
  ASSERT_EQ(0, e.GetFilesInfo());
  ASSERT_EQ(1, e.fileSets.Count());
  EXPECT_EQ(std::string(198, 'n'), e.fileSets[0].name);
  ASSERT_EQ(1, e.fileNames.Count());
  EXPECT_EQ(std::string(258, 'p'), e.fileNames[0].fileName);
  // The slash is dropped before the cut: one a and 300 p make 301 characters, of which the first
  // 258 stay.
  EXPECT_EQ("a" + std::string(257, 'p'), e.fileNames[0].alias);
  EXPECT_EQ(std::string(518, 'd'), e.fileNames[0].dest);
  EXPECT_EQ(0u, e.fileNames[0].size);  // no package loaded
}

}  // namespace
