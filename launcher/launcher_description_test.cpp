#include "launcher_description.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "pxml.h"

namespace {

// The final character never counts as a separator. In "a/b/" only the slash at index 1 does, which
// leaves "b/", while "/" and "" are too short for the scan to run at all.
TEST(LauncherDescription, FileNameIsLastComponent) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"gtk2/installer.bin", "installer.bin"},
      {"installer.bin", "installer.bin"},
      {"a\\b\\c.bin", "c.bin"},
      {"a/b/", "b/"},
      {"dir/", "dir/"},
      {"/", "/"},
      {"", ""},
      {"a//b", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(launcherFileName(c.text), c.name);
  }
}

// Of the seven children in the first FileSet four survive: x.bin has no Dest, and the tags "fn"
// and "Other" are not exactly "FN". The second FileSet must add nothing.
TEST(LauncherDescription, ReadsUsableFnEntriesOfFirstFileSet) {
  const std::string xml =
      "<QuarnGroupInstallation>"
      "<FileSet>"
      "<FN Alias=\"installer_gtk2\" Dest=\"install_files/gtk2\" Executable=\"1\">gtk2/installer.bin</FN>"
      "<FN Alias=\"binary\" Dest=\"install_files//binary/\" OkIfMissing=\"0\">pkg.bin</FN>"
      "<FN Dest=\"noalias\" OkIfMissing=\"yes\" Executable=\"\">readme.txt</FN>"
      "<FN Alias=\"nodest\">x.bin</FN>"
      "<fn Alias=\"lower\" Dest=\"d\">y.bin</fn>"
      "<Other Alias=\"other\" Dest=\"d\">z.bin</Other>"
      "<FN Alias=\"empty\" Dest=\"e\"></FN>"
      "</FileSet>"
      "<FileSet><FN Alias=\"second\" Dest=\"s\">s.bin</FN></FileSet>"
      "</QuarnGroupInstallation>";
  PXML doc;
  doc.ParseText(xml);
  LauncherFileTable files;
  ASSERT_TRUE(readLauncherFiles(doc, "/work/dir/", &files));

  // The work directory ends in a slash and one Dest contains "//", so both joins show that
  // separator runs collapse while a single trailing slash stays.
  const struct {
    const char* alias;
    const char* fileName;
    const char* destDir;
    bool okIfMissing;
    bool executable;
  } expected[] = {
      {"installer_gtk2", "installer.bin", "/work/dir/install_files/gtk2", false, true},
      {"binary", "pkg.bin", "/work/dir/install_files/binary/", false, false},
      {"", "readme.txt", "/work/dir/noalias", true, true},  // Executable="" counts as set
      {"empty", "", "/work/dir/e", false, false},
  };
  // Stops the test on a wrong count, since the loop below indexes expected by the table's size.
  ASSERT_EQ(files.Count(), static_cast<int>(sizeof expected / sizeof expected[0]));
  for (int i = 0; i < files.Count(); ++i) {
    SCOPED_TRACE(expected[i].fileName);
    EXPECT_STREQ(files[i].alias, expected[i].alias);
    EXPECT_STREQ(files[i].fileName, expected[i].fileName);
    EXPECT_STREQ(files[i].destDir, expected[i].destDir);
    EXPECT_TRUE(files[i].selected);
    EXPECT_EQ(files[i].okIfMissing, expected[i].okIfMissing);
    EXPECT_EQ(files[i].executable, expected[i].executable);
  }
}

TEST(LauncherDescription, NoFileSetAndLongPaths) {
  PXML empty;
  empty.ParseText(std::string("<QuarnGroupInstallation><FN Dest=\"d\">a</FN></QuarnGroupInstallation>"));
  LauncherFileTable files;
  // The failed call must leave the table empty, because the same table is filled below and then
  // has to hold exactly one entry.
  EXPECT_FALSE(readLauncherFiles(empty, "/w", &files));
  EXPECT_EQ(files.Count(), 0);

  const std::string dest(600, 'd');
  const std::string name(600, 'n');
  PXML doc;
  doc.ParseText("<FileSet><FN Alias=\"" + std::string(600, 'a') + "\" Dest=\"" + dest + "\">" +
                name + "</FN></FileSet>");
  ASSERT_TRUE(readLauncherFiles(doc, "/w", &files));
  ASSERT_EQ(files.Count(), 1);
  EXPECT_EQ(std::string(files[0].alias), std::string(519, 'a'));
  EXPECT_EQ(std::string(files[0].fileName), std::string(519, 'n'));
  // The prefix "/w/" uses 3 of the 519 usable characters, which leaves 516 for the Dest text.
  EXPECT_EQ(std::string(files[0].destDir), "/w/" + std::string(516, 'd'));
}

// The table keeps texts at their length and hands out whole records:
// what goes in comes out, flags change through the table, and a record
// built from it is the record that was added.
TEST(LauncherFileTable, HoldsWhatWasAddedCompactly) {
  LauncherFileTable files;
  LauncherFileEntry a{};
  std::strcpy(a.alias, "installer_console");
  std::strcpy(a.fileName, "tolva-console");
  std::strcpy(a.destDir, "/w/install_files/console");
  a.selected = true;
  a.executable = true;
  EXPECT_EQ(files.Add(a), 0);
  EXPECT_EQ(files.AddAlias(std::string(600, 'r').c_str()), 1);
  EXPECT_EQ(files.AddAlias(nullptr), 2);
  ASSERT_EQ(files.Count(), 3);

  const LauncherFileEntry got = files[0];
  EXPECT_STREQ(got.alias, "installer_console");
  EXPECT_STREQ(got.fileName, "tolva-console");
  EXPECT_STREQ(got.destDir, "/w/install_files/console");
  EXPECT_TRUE(got.selected && got.executable && !got.okIfMissing);
  EXPECT_EQ(std::string(files.Alias(1)), std::string(519, 'r'));
  EXPECT_STREQ(files[1].fileName, "");
  EXPECT_FALSE(files.Selected(1));
  EXPECT_STREQ(files.Alias(2), "");

  files.SetSelected(0, false);
  files.SetSelected(1, true);
  std::string walked;
  for (const LauncherFileEntry& e : files) walked += std::string(e.selected ? "+" : "-") + e.alias;
  EXPECT_EQ(walked, "-installer_console+" + std::string(519, 'r') + "-");

  files.clear();
  EXPECT_EQ(files.Count(), 0);
  EXPECT_EQ(files.begin(), files.end());
}

}  // namespace
