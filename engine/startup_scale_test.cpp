// Start-up of a template that is large in every direction at once: many
// file sets, file entries, install types, variables and pages, and one very
// long control text. Each used to cost time quadratic in its count (or
// never finish); the test guards against that with its ctest time limit and
// checks that the record tables hold what was read, not whole growth steps.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"
#include "template_test_engine.h"

namespace {

constexpr int kCount = 20000;

std::string largeTemplate() {
  std::string xml =
      "<QuarnGroupInstallation><ProductDesc><Fullname>Large</Fullname>"
      "<MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion>"
      "<MinestVersion>0</MinestVersion></ProductDesc>";
  for (int i = 0; i < kCount; ++i) {
    const std::string k = std::to_string(i);
    xml += "<InstallType Name='T" + k + "'><Desc>d</Desc></InstallType>";
    xml += "<FileSet Name='S" + k + "'><FN Dest='[D]'>s/" + k + ".bin</FN></FileSet>";
  }
  xml += "<FileSet Name='All'>";
  for (int i = 0; i < kCount; ++i) xml += "<FN Dest='[D]'>all/" + std::to_string(i) + "</FN>";
  xml += "</FileSet><Installation><DefValues>";
  for (int i = 0; i < kCount; ++i) {
    xml += "<Value Name='V" + std::to_string(i) + "' DataType='value'>x</Value>";
  }
  xml += "</DefValues></Installation><Dialogs><Big><Text x='1' y='1'>";
  xml += std::string(2000000, 't');
  xml += "</Text></Big>";
  for (int i = 0; i < kCount; ++i) {
    const std::string k = "P" + std::to_string(i);
    xml += "<" + k + "><Text x='1' y='1'>t</Text></" + k + ">";
  }
  return xml + "</Dialogs></QuarnGroupInstallation>";
}

TEST(StartupScale, LargeTemplateStartsAndTablesFitTheirCounts) {
  engine_test::TempRoot root;
  const std::string pkg = root.file("large.pkg");
  ASSERT_TRUE(engine_test::writePackage(pkg, {{"install.xml", largeTemplate()}}));
  TemplateTestEngine engine;
  ASSERT_EQ(0, engine.Init(pkg.c_str(), 0, 0));
  engine_test::RecordingUI ui;
  ASSERT_EQ(0, engine.RunInstallerUI(&ui, nullptr));

  EXPECT_EQ(kCount, engine.installTypes.Count());
  EXPECT_EQ(kCount + 1, engine.fileSets.Count());
  EXPECT_EQ(2 * kCount, engine.fileNames.Count());
  EXPECT_EQ(engine.installTypes.Count(), engine.installTypes.Capacity());
  EXPECT_EQ(engine.fileSets.Count(), engine.fileSets.Capacity());
  EXPECT_EQ(engine.fileNames.Count(), engine.fileNames.Capacity());
  // A set's entries enter the list last first.
  EXPECT_STREQ("19999", engine.fileNames[kCount].fileName);

  char value[8];
  EXPECT_GE(engine.GetVar("V19999", value, sizeof(value)), 0);
  EXPECT_STREQ("x", value);

  ASSERT_EQ(kCount + 1, engine.GetDialogsCount());
  EXPECT_EQ(2000000, engine.GetDlgItem(0, 0, -1)->content.length());
  for (int d : {1, kCount / 2, kCount}) {
    SCOPED_TRACE(d);
    // One read control and the furniture line, three furniture buttons.
    EXPECT_EQ(2, engine.dialogs[d].controls.Capacity());
    EXPECT_EQ(3, engine.dialogs[d].buttons.Capacity());
  }
}

}  // namespace
