// Installs the engine into a temporary prefix, builds a front-end outside the
// tree against it (plain g++, and through find_package), and runs that
// front-end on a package: the installed interface must be enough on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "install_test_support.h"

using engine_test::TempRoot;

namespace {

const char kTemplate[] =
    "<QuarnGroupInstallation>\n"
    " <ProductDesc><Fullname>Sample App</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>2</MinorVersion><MinestVersion>3</MinestVersion></ProductDesc>\n"
    " <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
    "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
    "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
    "</InstallerControlVariables>\n"
    " <Installation><DefValues>"
    "<Value Name='STDROOT' DataType='value'>/opt/sample</Value>"
    "<Value Name='MODE' DataType='value'>default</Value>"
    "</DefValues></Installation>\n"
    " <ColourTheme><DialogBackground>0x112233</DialogBackground>"
    "<ActiveText>0x445566</ActiveText></ColourTheme>\n"
    " <Dialogs><Welcome><Text Name='hello' x='1' y='2'>Hi</Text>"
    "<Button Name='Next' x='1' y='1'>Next</Button></Welcome></Dialogs>\n"
    " <FileSet Name='main'><FN Dest='[STDROOT]/doc' Alias='licence'>../doc/licence.txt</FN>"
    "</FileSet>\n"
    "</QuarnGroupInstallation>\n";

int run(const std::string& command, std::string* output = nullptr) {
  std::string full = command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, got);
  int status = pclose(p);
  if (output != nullptr) *output = text;
  return status;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class OutOfTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef TOLVA_SANITIZED_BUILD
    skip_ = true;
    return;
#endif
    root_ = new TempRoot();
    prefix_ = root_->file("prefix");
    std::string out;
    install_status_ = run(std::string("cmake --install '") + TOLVA_BUILD_ROOT + "' --prefix '" +
                              prefix_ + "' --component Unspecified",
                          &out);
    install_output_ = out;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << "an uninstrumented front-end cannot link a sanitized engine";
    ASSERT_EQ(0, install_status_) << install_output_;
  }

  // Packs the template and the file it names with tolva-pack, as a
  // product's maker would, runs the front-end on that package and returns
  // its output lines.
  std::vector<std::string> runFrontend(const std::string& exe, const std::string& mode,
                                       const std::string& config) {
    std::string pkg = root_->file("sample.pkg");
    run("mkdir -p '" + root_->file("src") + "' '" + root_->file("doc") + "'");
    root_->write("src/install.xml", kTemplate);
    root_->write("doc/licence.txt", "Licence text");
    std::string pack_output;
    EXPECT_EQ(0, run(std::string("'") + TOLVA_BIN_DIR + "/tolva-pack' -o '" + pkg + "' --template '" +
                         root_->file("src/install.xml") + "'",
                     &pack_output))
        << pack_output;
    std::string out;
    EXPECT_EQ(0, run("'" + exe + "' '" + pkg + "' " + mode + (config.empty() ? "" : " '" + config + "'"),
                     &out));
    return linesOf(out);
  }

  static TempRoot* root_;
  static std::string prefix_;
  static int install_status_;
  static std::string install_output_;
  static bool skip_;
};

TempRoot* OutOfTree::root_ = nullptr;
std::string OutOfTree::prefix_;
int OutOfTree::install_status_ = -1;
std::string OutOfTree::install_output_;
bool OutOfTree::skip_ = false;

const char kFrontendSource[] = TOLVA_SOURCE_DIR "/tests/engine_frontend/sample_frontend.cpp";

TEST_F(OutOfTree, PlainCompilerFrontEndSeesTheWholeRun) {
  std::string exe = root_->file("fe");
  std::string out;
  ASSERT_EQ(0, run("g++ -std=c++17 -Wall -Wextra -I'" + prefix_ + "/include' '" +
                       kFrontendSource + "' '" + prefix_ + "/lib/libtolva-engine.a' -lz -o '" +
                       exe + "'",
                   &out))
      << out;
  std::string config = root_->write("config.xml",
                                    "<DefValues><Value Name='MODE' DataType='value'>configured"
                                    "</Value></DefValues>\n");
  std::vector<std::string> console = runFrontend(exe, "console", config);
  std::vector<std::string> expected = {
      "LOG Decompressing installation file",
      "LOG Parsing installation file",
      "LOG Getting product description",
      "LOG Getting file sets",
      "LOG Getting UI dialogs",
      "LOG Getting control variables names",
      "LOG Checking for previous installations",
      "LOG Initializing default values",
      "LOG Starting installation UI",
      "STARTUI",
      "NAME Sample App",
      "VERSION 1.2.3",
      "DIALOGS 1",
      "DIALOG Welcome controls=1 buttons=1 bkg=ffffffff",
      "CONTROL hello fg=ffffffff",
      "VAR STDROOT /opt/sample",
      "VAR MODE configured",
      "COND 1 0",
      "ALIAS 12 Licence text",
      "DEST /opt/sample/doc/licence.txt",
      "LOG Ending installation UI",
      "ENDUI",
      "RESULT 0"};
  EXPECT_EQ(expected, console);

  std::vector<std::string> gui = runFrontend(exe, "gui", "");
  auto has = [&gui](const std::string& line) {
    return std::find(gui.begin(), gui.end(), line) != gui.end();
  };
  EXPECT_TRUE(has("LOG Getting GUI colour theme info"));
  EXPECT_TRUE(has("LOG Initializing GUI colour theme"));
  EXPECT_TRUE(has("DIALOG Welcome controls=1 buttons=1 bkg=332211"));
  EXPECT_TRUE(has("CONTROL hello fg=665544"));
  EXPECT_TRUE(has("VAR MODE default"));
  EXPECT_TRUE(has("COND 0 1"));
  EXPECT_TRUE(has("RESULT 0"));
}

TEST_F(OutOfTree, FindPackageGivesTheImportedTarget) {
  std::string src = root_->file("cmake_src");
  std::string build = root_->file("cmake_build");
  ASSERT_EQ(0, run("mkdir -p '" + src + "'"));
  root_->write("cmake_src/CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.16)\n"
               "project(sample_frontend CXX)\n"
               "set(CMAKE_CXX_STANDARD 17)\n"
               "find_package(tolva REQUIRED)\n"
               "add_executable(fe " + std::string(kFrontendSource) + ")\n"
               "target_link_libraries(fe PRIVATE tolva::engine)\n");
  std::string out;
  ASSERT_EQ(0, run("cmake -S '" + src + "' -B '" + build + "' -DCMAKE_PREFIX_PATH='" + prefix_ +
                       "' > /dev/null && cmake --build '" + build + "'",
                   &out))
      << out;
  std::vector<std::string> lines = runFrontend(build + "/fe", "console", "");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("RESULT 0", lines.back());
}

// ---- install run, uninstall and revert through the installed interface
const char kInstallFrontendSource[] = TOLVA_SOURCE_DIR "/tests/engine_frontend/install_frontend.cpp";

std::string installTemplate(const std::string& stage, const std::string& records) {
  return "<QuarnGroupInstallation>\n"
         " <ProductDesc><Fullname>Staged App</Fullname></ProductDesc>\n"
         " <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
         "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
         "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
         "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
         "</InstallerControlVariables>\n"
         " <Installation><DefValues>"
         "<Value Name='STDROOT' DataType='value'>" + stage + "</Value>"
         "<Value Name='RECORDS' DataType='value'>" + records + "</Value>"
         "<Value Name='WITH_DOCS' DataType='value'>1</Value>"
         "</DefValues><Uninstall>"
         "<InstallLogFile>[RECORDS]/install.log</InstallLogFile>"
         "<InstallBackupFile>[RECORDS]/backup.dat</InstallBackupFile>"
         "<UninstallXmlFile>[RECORDS]/install.xml</UninstallXmlFile>"
         "</Uninstall></Installation>\n"
         " <FileSet Name='records'><FN Dest='[RECORDS]' Alias='install.xml'>install.xml</FN></FileSet>\n"
         " <FileSet Name='main'>"
         "<FN Dest='[STDROOT]/bin' Alias='tool' Executable=''>tool.sh</FN>"
         "<FN Dest='[STDROOT]/etc' Alias='cfg' BackupExisting='' ExpandVarsInFile=''>app.cfg</FN>"
         "<FN Dest='[STDROOT]/share' Alias='not-packed' OkIfMissing=''>extra.dat</FN>"
         "<FN Dest='[STDROOT]/lib/deep' Alias='lib'>lib.so</FN>"
         "</FileSet>\n"
         " <FileSet Name='docs' Condition='[WITH_DOCS]==1'>"
         "<FN Dest='[STDROOT]/doc' Alias='doc'>readme.txt</FN></FileSet>\n"
         " <FileSet Name='never' Condition='[WITH_DOCS]==0'>"
         "<FN Dest='[STDROOT]/never' Alias='doc'>readme.txt</FN></FileSet>\n"
         " <Dialogs><Welcome><Text Name='t' x='1' y='1'>Hi</Text></Welcome></Dialogs>\n"
         " <UninstallDialogs><Bye><Text Name='t' x='1' y='1'>Bye</Text></Bye></UninstallDialogs>\n"
         "[BLOCKED]"
         "</QuarnGroupInstallation>\n";
}

TEST_F(OutOfTree, InstallUninstallAndRevertThroughTheInstalledInterface) {
  std::string exe = root_->file("install_fe");
  std::string out;
  ASSERT_EQ(0, run("g++ -std=c++17 -Wall -Wextra -Werror -I'" + prefix_ + "/include' '" +
                       kInstallFrontendSource + "' '" + prefix_ + "/lib/libtolva-engine.a' -lz -o '" +
                       exe + "'",
                   &out))
      << out;
  std::string stage = root_->file("stage"), records = root_->file("records");
  ASSERT_EQ(0, run("mkdir -p '" + stage + "/etc' '" + stage + "/lib' '" + records + "' '" +
                   root_->file("pkgsrc") + "' '" + root_->file("tmp") + "'"));
  root_->write("stage/etc/app.cfg", "user's old settings\n");
  root_->write("stage/blocked", "a file where a folder is wanted\n");
  const install_test::Tree before = install_test::snapshot(stage);

  auto pack = [&](bool blocked) {
    std::string templ = installTemplate(stage, records);
    templ.replace(templ.find("[BLOCKED]"), 9,
                  blocked ? " <FileSet Name='b'><FN Dest='[STDROOT]/blocked' Alias='doc'>"
                            "readme.txt</FN></FileSet>\n"
                          : "");
    root_->write("pkgsrc/install.xml", templ);
    root_->write("pkgsrc/tool.sh", "#!/bin/sh\necho staged\n");
    root_->write("pkgsrc/app.cfg", "product=[STDROOT]\n");
    root_->write("pkgsrc/lib.so", std::string(5000, 'L'));
    root_->write("pkgsrc/readme.txt", "Read me\n");
    std::string src = root_->file("pkgsrc");
    std::string pkg = root_->file(blocked ? "blocked.pkg" : "staged.pkg");
    std::string pack_out;
    EXPECT_EQ(0, run(std::string("'") + TOLVA_BIN_DIR + "/tolva-pack' -o '" + pkg + "'" +
                         " install.xml='" + src + "/install.xml' tool='" + src + "/tool.sh'" +
                         " cfg='" + src + "/app.cfg' lib='" + src + "/lib.so' doc='" + src +
                         "/readme.txt'",
                     &pack_out))
        << pack_out;
    return pkg;
  };
  auto frontend = [&](const std::string& mode, const std::string& arg) {
    std::string text;
    EXPECT_EQ(0, run("TMPDIR='" + root_->file("tmp") + "' '" + exe + "' " + mode + " '" + arg + "'",
                     &text));
    return linesOf(text);
  };
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };

  std::vector<std::string> lines = frontend("install", pack(false));
  EXPECT_TRUE(has(lines, "INSTALL 0")) << out;
  EXPECT_TRUE(has(lines, "ARCHIVE ok"));
  EXPECT_TRUE(has(lines, "LIST Back up " + stage + "/etc/app.cfg"));
  EXPECT_TRUE(has(lines, "LIST Overwrite " + stage + "/etc/app.cfg"));
  EXPECT_EQ(install_test::slurp(stage + "/etc/app.cfg"), "product=" + stage + "\n");
  EXPECT_EQ(install_test::slurp(stage + "/doc/readme.txt"), "Read me\n");
  struct stat st;
  ASSERT_EQ(0, stat((stage + "/bin/tool.sh").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(0, stat((stage + "/never").c_str(), &st));
  EXPECT_NE(0, stat((stage + "/share/extra.dat").c_str(), &st));
  std::string log = install_test::slurp(records + "/install.log");
  EXPECT_NE(log.find("FILE\tOVER\t" + stage + "/etc/app.cfg\r\n"), std::string::npos);
  // lib existed: only the level below it is recorded as created.
  EXPECT_NE(log.find("DIR\t1\t" + stage + "/lib/deep/\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DIR\t1\t" + stage + "/doc/\r\n"), std::string::npos);

  lines = frontend("uninstall", records + "/install.log");
  EXPECT_TRUE(has(lines, "UNINSTALL 0"));
  install_test::Tree after = install_test::snapshot(stage);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);

  lines = frontend("revert", pack(true));
  EXPECT_TRUE(has(lines, "INSTALL -1"));
  EXPECT_TRUE(has(lines, "REVERT 0"));
  after = install_test::snapshot(stage);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);
}

}  // namespace
