// The post-install step through the installed interface: a front-end built
// outside the tree against an installed engine runs a template's
// PostInstall section (a program as the invoking user and one as root, a
// document, a file copy) with fake programs on PATH, twice. As root with a
// "nobody" user, the installer runs as a root process restarted from
// nobody (the saved identity in its environment); otherwise without one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "fake_programs_test_support.h"
#include "out_of_tree_test_support.h"

namespace {

using fake_programs::FakePrograms;
using fake_programs::Report;
using fake_programs::ScopedEnv;
using out_of_tree::linesOf;
using out_of_tree::runCommand;

// Builds the install.xml text around root, which becomes the STDROOT value, so the programs, the
// document and the copy all resolve below the test's product folder. CHOICE is set to "chosen"
// here and traced later into the action log and the configuration file. Root is spliced in
// unescaped, so it must hold no XML markup characters.
std::string Template(const std::string& root) {
  return "<QuarnGroupInstallation>\n"
         " <ProductDesc><Fullname>Post App</Fullname><MajorVersion>1</MajorVersion>"
         "</ProductDesc>\n"
         " <InstallerControlVariables><InstallError>IERR</InstallError>"
         "<UninstallError>UERR</UninstallError></InstallerControlVariables>\n"
         " <Dialogs><Done><Text Name='t' x='1' y='1'>Done</Text></Done></Dialogs>\n"
         " <Installation><DefValues>"
         "<Value Name='STDROOT' DataType='value'>" + root + "</Value>"
         "<Value Name='CHOICE' DataType='value'>chosen</Value>"
         "</DefValues>\n"
         " <Uninstall><InstallLogFile>[STDROOT]/uninstall/install.log</InstallLogFile>"
         "</Uninstall></Installation>\n"
         " <PostInstall>\n"
         "  <RunProgram Wait='1' AsRoot='0' WorkDir='[STDROOT]/work' Log='Configuring'"
         " Arguments=\"-a 'x y' &quot;it's&quot; --dir=&quot;[STDROOT]/a b&quot;\">"
         "[STDROOT]/bin/configure</RunProgram>\n"
         "  <RunProgram Wait='1' AsRoot='1'>[STDROOT]/bin/asroot</RunProgram>\n"
         "  <OpenDocument Wait='1'>[STDROOT]/doc/read me.html</OpenDocument>\n"
         "  <CopyFile Dest='[STDROOT]//uninstall/installer'>[STDROOT]/installer.bin</CopyFile>\n"
         " </PostInstall>\n"
         "</QuarnGroupInstallation>\n";
}

// The steps depend on their order: the SDK install and the g++ build need the real tools, so they
// come before FakePrograms takes over PATH, and the package must exist before the front-end
// starts.
TEST(PostInstallOutOfTree, RunsTheSectionOnceAsTheInvokingUser) {
  if (out_of_tree::kSanitizedBuild) GTEST_SKIP() << out_of_tree::kSanitizedSkip;
  engine_test::TempRoot work;
  const out_of_tree::InstalledSdk sdk(work.file("prefix"));
  ASSERT_EQ(0, sdk.status()) << sdk.output();
  const std::string exe = work.file("fe");
  std::string out;
  ASSERT_EQ(0,
            sdk.buildFrontend(out_of_tree::frontendSource("post_install_frontend.cpp"), exe, &out))
      << out;

  // Everything from here on sees only the fake programs on PATH.
  FakePrograms fake;
  ASSERT_TRUE(fake.ok());
  const TempRoot& r = fake.root();
  const std::string root = r / "product";
  for (const char* d : {"product", "product/bin", "product/work", "product/doc",
                        "product/uninstall", "home", "src", "installer dir"})
    ASSERT_TRUE(r.makeDir(d)) << d;
  // The fake's script appends a line on each start, so a count file of exactly "run\n" means one
  // start and "run\nrun\n" would mean two.
  fake.addAt(root + "/bin/configure", 0, "echo run >> \"$TOLVA_FAKE_OUT/configure.count\"",
             "configure");
  fake.addAt(root + "/bin/asroot", 0, "", "asroot");
  fake.add("xdg-open");
  ASSERT_TRUE(r.writeFile("product/installer.bin", "front-end image"));
  // Stands in for the log an earlier installation step left behind. CHOICE starts as "old", so
  // finding "chosen" afterwards shows that the variable was rewritten, while the FILE entry must
  // survive that rewrite.
  ASSERT_TRUE(r.writeFile("product/uninstall/install.log",
                          "/x/install.xml\r\n/x/backup\r\nNUMVARS\t1\r\nVAR\tCHOICE\told\r\n"
                          "FILE\tCREATE\t" + root + "/bin/configure\r\n"));
  ASSERT_TRUE(r.writeFile("src/install.xml", Template(root)));
  const std::string pkg = r / "post.pkg";
  {
    // Packing gets a system PATH for this block only; the front-end below must run with the fake
    // programs in reach.
    ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
    ASSERT_EQ(0, out_of_tree::packTemplate(pkg, r / "src/install.xml", &out)) << out;
  }

  uid_t uid = 0;
  gid_t gid = 0;
  // The checks run left to right: uid and gid are filled in only when the test is root, and the
  // folder check then uses them. That last check matters because programs running as nobody write
  // their reports into fake.out().
  const bool as_nobody = geteuid() == 0 && fake_programs::NobodyIds(uid, gid) &&
                         fake_programs::CanUseFolderAs(uid, gid, fake.out());
  const std::string home = r / "home";
  // Held outside the if block so that the variables stay set while the front-end runs; without the
  // nobody case the pointers stay null and nothing is set.
  std::unique_ptr<ScopedEnv> saved[3];
  if (as_nobody) {
    saved[0] = std::make_unique<ScopedEnv>("QUARN_INSTALL_ORIGINAL_UID",
                                           std::to_string(uid).c_str());
    saved[1] = std::make_unique<ScopedEnv>("QUARN_INSTALL_ORIGINAL_GID",
                                           std::to_string(gid).c_str());
    saved[2] = std::make_unique<ScopedEnv>("QUARN_INSTALL_ORIGINAL_HOME", home.c_str());
  }
  // The blank in the folder name exercises quoting, and the closing slash lets the expected config
  // path be formed by appending "config.xml" alone.
  const std::string installer_dir = r / "installer dir/";
  ASSERT_EQ(0, runCommand("'" + exe + "' '" + pkg + "' '" + installer_dir + "'", &out)) << out;
  std::vector<std::string> lines = linesOf(out);
  // Counts whole lines equal to l, so an expected count of 1 fails on a missing line as well as on
  // a repeated one.
  auto has = [&lines](const std::string& l) {
    return std::count(lines.begin(), lines.end(), l);
  };

  // The installed helpers answer.
  EXPECT_EQ(1, has("SPLIT 0 2 3 a b")) << out;
  EXPECT_EQ(1, has("WRAP -log='/a b'")) << out;
  EXPECT_EQ(1, has("EXISTS 1")) << out;

  // The program as the invoking user, exactly once.
  Report configure = fake.report("configure");
  ASSERT_TRUE(configure.found) << out;
  // The Arguments attribute decodes to -a 'x y' "it's" --dir="ROOT/a b". Either kind of quote
  // groups a word and is then dropped, an apostrophe inside double quotes is kept, and quotes may
  // begin in the middle of a word, which gives four arguments.
  EXPECT_EQ((std::vector<std::string>{"-a", "x y", "it's", "--dir=" + root + "/a b"}),
            configure.args);
  EXPECT_EQ(root + "/work", configure.pwd);
  EXPECT_EQ("run\n", engine_test::readFile(fake.out() + "/configure.count"));
  if (as_nobody) {
    EXPECT_EQ(std::to_string(uid), configure.uid);
    EXPECT_EQ(std::to_string(gid), configure.gid);
    // The group list must be nobody's group alone: a supplementary group kept from the root
    // process would show up here.
    EXPECT_EQ(std::to_string(gid), configure.groups);
    EXPECT_EQ(home, configure.home);
  }
  EXPECT_EQ(1, has("LIST+ Configuring")) << out;

  Report asroot = fake.report("asroot");
  ASSERT_TRUE(asroot.found) << out;
  // Compared with the test's own effective user, so the check holds both for root and for an
  // ordinary user, where AsRoot has no other identity to show.
  EXPECT_EQ(std::to_string(geteuid()), asroot.uid);

  Report document = fake.report("xdg-open");
  ASSERT_TRUE(document.found) << out;
  EXPECT_EQ(std::vector<std::string>{root + "/doc/read me.html"}, document.args);
  EXPECT_EQ("/dev/null", document.stderr_target);
  if (as_nobody) {
    EXPECT_EQ(std::to_string(uid), document.uid);
  }

  // The template's Dest has a doubled slash after STDROOT, yet the copy must be found under the
  // plain path.
  EXPECT_EQ("front-end image", engine_test::readFile(root + "/uninstall/installer"));

  // The logged variables now hold the values of this run; entries stay.
  std::string log = engine_test::readFile(root + "/uninstall/install.log");
  EXPECT_NE(std::string::npos, log.find("VAR\tCHOICE\tchosen\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("FILE\tCREATE\t" + root + "/bin/configure\r\n")) << log;

  // The configuration file for a console run, and its three lines, once.
  const std::string config = installer_dir + "config.xml";
  EXPECT_NE(std::string::npos, engine_test::readFile(config).find("chosen"));
  // The expected line holds a backslash and the letter n, then a real tab: the line break inside
  // the message has to arrive escaped, or linesOf would split the entry in two.
  EXPECT_EQ(1, has("LIST Successfully created configuration file:\\n\t\"" + config + "\"")) << out;
  EXPECT_EQ(1, has("LIST You can use the file to automatically install the same product on "
                   "different machine with the same settings, by running the installer with "
                   "the following arguments:"))
      << out;
  EXPECT_EQ(1, has("LIST+  -configFile=\"" + config + "\" {-ignoreErrors=1}")) << out;
  EXPECT_EQ(1, has("LOG Running Files for installation tag: <PostInstall>")) << out;
  // Both calls must report success although configure.count holds a single line, so the second one
  // succeeds without starting the program again.
  EXPECT_EQ(1, has("FIRST 0"));
  EXPECT_EQ(1, has("SECOND 0"));
  EXPECT_EQ(1, has("RESULT 0")) << out;
}

}  // namespace
