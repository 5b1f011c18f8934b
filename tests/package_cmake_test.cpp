// Packages a downstream project builds with the installed SDK: the
// project's CMake calls tolva_add_package() with its install() rules as the
// file list (STAGE_DIR) and with a list of files (FILES), in two versions.
// Each package installs, upgrades and uninstalls in a staging root, and
// then, with the sample product's one-step packages, in an empty chroot.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "out_of_tree_test_support.h"
#include "temp_root_test_helper.h"

using out_of_tree::runCommand;

namespace {

// Installs the SDK and builds a small CMake project once for the whole suite, then runs the
// resulting packages as separate programs. The suite setup leaves two build trees, build-1 and
// build-2, and records its outcome in static members that SetUp turns into a skip or a failure
// before a test body touches any package. One test drives the packages through the shell into a
// staging folder, the other copies them into a bare root and executes them there without a shell.
// Both install version 1, put version 2 over it, uninstall once, and expect the product folder to
// be gone.
const std::string kDist = TOLVA_DIST_DIR;

// A file that cannot be opened gives an empty string, so a missing file shows up in the caller as
// a failed comparison or search.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Follows symbolic links and looks at the owner's execute bit alone; a folder with that bit set
// does not count.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// Uses lstat so that a dangling symbolic link still counts as something left behind.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The two-file product: a program and its notes, with an install template
// that lists no files of its own in the STAGE_DIR form.
const char kProgram[] =
    "#include <stdio.h>\n"
    "int main(void) { printf(\"greet %s\\n\", GREET_VERSION); return 0; }\n";

// Places file_set between the "records" file set and the uninstall wildcards; an empty string
// leaves the template with install.xml as its single listed file. STDROOT defaults to
// $SYSROOT/opt/greet, which is why the tests look for the product in opt/greet below the staging
// root. The version stays as @APP_VERSION@ here and is filled in by the project's configure_file()
// calls.
std::string productTemplate(const std::string& file_set) {
  return "<QuarnGroupInstallation>\n"
         " <ProductDesc><Fullname>Greet</Fullname><MajorVersion>@APP_VERSION@</MajorVersion>"
         "<MinorVersion>0</MinorVersion></ProductDesc>\n"
         " <InstallerControlVariables><PreviousInstallation>PREVIOUS</PreviousInstallation>"
         "<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall><InstallError>INSTALL_ERROR</InstallError>"
         "<UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>\n"
         " <InstallerExcludeVariables><Variable ExcludeFrom=\"config\">SYSROOT</Variable>"
         "<Variable>SHOULD_UNINSTALL</Variable></InstallerExcludeVariables>\n"
         " <Installation><Uninstall>"
         "<InstallLogFile>[STDROOT]/uninstall/install.log</InstallLogFile>"
         "<InstallBackupFile>[STDROOT]/uninstall/backup.dat</InstallBackupFile>"
         "<UninstallCmd>[STDROOT]/uninstall/greet-uninstall</UninstallCmd>"
         "<UninstallXmlFile>[STDROOT]/uninstall/install.xml</UninstallXmlFile></Uninstall>\n"
         "  <DefValues><Value Name=\"SYSROOT\" DataType=\"value\" UseOld=\"1\"></Value>"
         "<Value Name=\"STDROOT\" DataType=\"value\" UseOld=\"1\">$SYSROOT/opt/greet</Value>"
         "<Value Name=\"INSTALL_ERROR\" DataType=\"value\">0</Value>"
         "<Value Name=\"UNINSTALL_ERROR\" DataType=\"value\">0</Value>"
         "<Value Name=\"PREVIOUS\" DataType=\"value\">0</Value></DefValues></Installation>\n"
         " <FileSet Name=\"records\"><FN Dest=\"[STDROOT]/uninstall\" Alias=\"install.xml\">"
         "install.xml</FN></FileSet>\n" +
         file_set +
         " <UninstallWildcards><Files Dest=\"[STDROOT]/uninstall\">install.log</Files>"
         "<Files Dest=\"[STDROOT]/uninstall\">backup.dat</Files></UninstallWildcards>\n"
         " <Dialogs>\n"
         "  <Welcome><Text x=\"1\" y=\"1\">Greet @APP_VERSION@</Text>"
         "<Button Name=\"Next\" x=\"1\" y=\"1\">Next</Button></Welcome>\n"
         "  <Uninstall Special=\"AutoNext\" Condition=\"[PREVIOUS]==1\"><Text x=\"1\" y=\"1\">"
         "Removing the old version</Text></Uninstall>\n"
         "  <CopyProgress Special=\"AutoNext\"><Progress x=\"1\" y=\"1\"/></CopyProgress>\n"
         "  <RevertInstallation Special=\"AutoNext\" Condition=\"[INSTALL_ERROR]==1\"/>\n"
         "  <RegisterApplication Special=\"AutoNext\" Condition=\"[INSTALL_ERROR]==0\"/>\n"
         "  <Finish Special=\"Finish\"><List x=\"1\" y=\"1\"/><Button Name=\"Next\" x=\"1\" y=\"1\">Finish</Button></Finish>\n"
         " </Dialogs>\n"
         " <UninstallDialogs>\n"
         "  <Welcome><Button Name=\"Next\" x=\"1\" y=\"1\">Next</Button></Welcome>\n"
         "  <CopyProgress Special=\"AutoNext\"/>\n"
         "  <UnregisterApplication Special=\"AutoNext\"/>\n"
         "  <Finish Special=\"Finish\"><Button Name=\"Next\" x=\"1\" y=\"1\">Finish</Button></Finish>\n"
         " </UninstallDialogs>\n"
         "</QuarnGroupInstallation>\n";
}

// Both packages must end up with the same installed layout, since one test body checks them both.
// The names left of "=" in FILES have to match the FN entries of the listed template: bin/greet
// and share/notes.txt. With @ONLY, configure_file() replaces the @APP_VERSION@ form and would
// leave a ${...} in the template alone. The quotes around ${APP_VERSION} reach the compiler, so
// GREET_VERSION is a C string literal such as "1".
const char kProject[] =
    "cmake_minimum_required(VERSION 3.16)\n"
    "project(greet C)\n"
    "find_package(tolva 0.1 REQUIRED)\n"
    "set(APP_VERSION 1 CACHE STRING \"the product's version\")\n"
    "add_executable(greet greet.c)\n"
    "target_compile_definitions(greet PRIVATE GREET_VERSION=\"${APP_VERSION}\")\n"
    "install(TARGETS greet DESTINATION bin)\n"
    "install(FILES notes.txt DESTINATION share/greet)\n"
    "configure_file(staged.xml.in staged/install.xml @ONLY)\n"
    "configure_file(listed.xml.in listed/install.xml @ONLY)\n"
    "# the install() rules above are the file list\n"
    "tolva_add_package(staged_package greet-${APP_VERSION}\n"
    "  TEMPLATE ${CMAKE_CURRENT_BINARY_DIR}/staged/install.xml STAGE_DIR stage)\n"
    "# the same product with its files named here\n"
    "tolva_add_package(listed_package greet-listed-${APP_VERSION}.run\n"
    "  TEMPLATE ${CMAKE_CURRENT_BINARY_DIR}/listed/install.xml\n"
    "  FILES bin/greet=$<TARGET_FILE:greet> share/notes.txt=${CMAKE_CURRENT_SOURCE_DIR}/notes.txt)\n";

class PackageCMake : public ::testing::Test {
 protected:
  // Runs once, because installing the SDK and building twice is slow. Problems are recorded rather
  // than asserted here: an early return leaves a non-zero status behind, and SetUp reports it for
  // each test together with the saved output.
  static void SetUpTestSuite() {
    if (out_of_tree::kSanitizedBuild) return;
    root_ = new TempRoot();
    sdk_ = new out_of_tree::InstalledSdk(*root_ / "prefix");
    if (sdk_->status() != 0) return;
    const std::string src = *root_ / "src";
    mkdir(src.c_str(), 0755);
    root_->writeFile("src/CMakeLists.txt", kProject);
    root_->writeFile("src/greet.c", kProgram);
    // The staged form gets no file entries of its own; its files come from the project's install()
    // rules.
    root_->writeFile("src/staged.xml.in", productTemplate(""));
    root_->writeFile(
        "src/listed.xml.in",
        productTemplate(" <FileSet Name=\"program\">"
                        "<FN Dest=\"[STDROOT]/bin\" Executable=\"1\">bin/greet</FN>"
                        "<FN Dest=\"[STDROOT]/share/greet\">share/notes.txt</FN></FileSet>\n"));
    // Both versions share one source folder. Rewriting notes.txt between them works because the
    // first build, package included, has finished before the second one starts.
    for (const char* version : {"1", "2"}) {
      root_->writeFile("src/notes.txt", std::string("notes of version ") + version + "\n");
      const std::string build = *root_ / (std::string("build-") + version);
      // The configure step's standard output is dropped, so build_output_ shows what the build
      // prints. Because of the "&&", a failed configure skips the build and its status becomes
      // build_status_.
      build_status_ = runCommand("cmake -S '" + src + "' -B '" + build + "' -DCMAKE_PREFIX_PATH='" +
                                     sdk_->prefix() + "' -DAPP_VERSION=" + version +
                                     " > /dev/null && cmake --build '" + build + "'",
                                 &build_output_);
      // Stops at the first failure, so a good second build cannot overwrite the status and output
      // of a bad first one.
      if (build_status_ != 0) return;
    }
  }
  static void TearDownTestSuite() {
    delete sdk_;
    sdk_ = nullptr;
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    // Has to come before the checks below: in a sanitizer build the suite setup returned early and
    // sdk_ is still null.
    if (out_of_tree::kSanitizedBuild) GTEST_SKIP() << out_of_tree::kSanitizedSkip;
    ASSERT_EQ(0, sdk_->status()) << sdk_->output();
    ASSERT_EQ(0, build_status_) << build_output_;
  }

  // kind is "" for the STAGE_DIR package or "listed-" for the FILES one: package("listed-", "2")
  // is build-2/greet-listed-2.run below the root. The ending is .run for both, although the
  // project spells it out for the listed package alone.
  static std::string package(const char* kind, const char* version) {
    return *root_ / (std::string("build-") + version + "/greet-" + kind + version + ".run");
  }

  static TempRoot* root_;
  static out_of_tree::InstalledSdk* sdk_;
  static int build_status_;
  static std::string build_output_;
};

TempRoot* PackageCMake::root_ = nullptr;
out_of_tree::InstalledSdk* PackageCMake::sdk_ = nullptr;
// Starts as a failure, so a setup that never reached the build is not taken for a good one.
int PackageCMake::build_status_ = -1;
std::string PackageCMake::build_output_;

TEST_F(PackageCMake, BothFormsInstallUpgradeAndUninstallStaged) {
  // The SDK carries the console front-end the packages are made with.
  EXPECT_TRUE(isExecutableFile(sdk_->path(TOLVA_INSTALL_LIBEXECDIR, "tolva/tolva-console")));
  for (const char* kind : {"", "listed-"}) {
    SCOPED_TRACE(std::string("greet-") + kind);
    // One staging root per form, so the second form does not install over what the first one left.
    const std::string stage = *root_ / (std::string("stage-") + kind);
    const std::string product = stage + "/opt/greet";
    std::string out;
    // The second round installs into the same stage as the first, which makes it the upgrade.
    for (const char* version : {"1", "2"}) {
      SCOPED_TRACE(version);
      ASSERT_EQ(0, runCommand("cd '" + root_->path() + "' && '" + package(kind, version) +
                                  "' -quiet -auto -sysroot='" + stage + "'",
                              &out))
          << out;
      // An assertion that ends the test, since the next step executes this file.
      ASSERT_TRUE(isExecutableFile(product + "/bin/greet"));
      ASSERT_EQ(0, runCommand("'" + product + "/bin/greet'", &out));
      EXPECT_EQ(std::string("greet ") + version + "\n", out);
      EXPECT_EQ(std::string("notes of version ") + version + "\n",
                readFile(product + "/share/greet/notes.txt"));
      EXPECT_TRUE(isExecutableFile(product + "/uninstall/greet-uninstall"));
    }
    // The registered command, as a user runs it.
    const std::string registry = readFile(stage + "/var/log/quarn_installs");
    const size_t at = registry.find("Greet=[UN]");
    ASSERT_NE(std::string::npos, at) << registry;
    // The marker "Greet=[UN]" is 10 characters long, so the command starts at at + 10 and runs to
    // the end of that line. On a last line without a newline, the huge count makes substr() take
    // the rest of the text.
    const std::string command = registry.substr(at + 10, registry.find('\n', at) - at - 10);
    ASSERT_EQ(0, runCommand(command + " -auto", &out)) << out;
    EXPECT_FALSE(exists(product)) << "left behind: " << product;
  }
}

// ---- an empty chroot: the package alone (and /proc, which the launcher
// reads its own path from), run as root

// Runs argv below root as its "/" and returns the exit status, or -1 with
// *why set when the chroot could not be entered.
int runInChroot(const std::string& root, const std::vector<std::string>& argv,
                std::string* why) {
  // Carries errno from the child if it cannot enter the root. That keeps "no chroot possible"
  // apart from an exit status of the program itself.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) {
      const int e = errno;
      (void)!write(pipe_fds[1], &e, sizeof e);
      _exit(120);
    }
    // A root without /dev/null is accepted: the program then keeps the descriptors it inherited.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
    }
    // The pointers refer to the strings in argv, which outlive the call. execv() does not search
    // PATH, so argv[0] must be a path as seen from inside the new root.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // A program that cannot be started comes back as status 127, which the test treats as a
    // failure and not as a reason to skip.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see the end of the pipe.
  close(pipe_fds[1]);
  int e = 0;
  // A complete int means that the chroot failed. Otherwise read() returns 0 once the write end is
  // closed everywhere, including in the started program, which inherits it.
  const bool failed = read(pipe_fds[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (failed) {
    *why = std::string("chroot: ") + std::strerror(e);
    return -1;
  }
  // Death by a signal is reported as a shell does it: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PackageCMake, PackagesRunInAnEmptyChroot) {
  if (geteuid() != 0) GTEST_SKIP() << "entering a chroot needs root; run the tests as root";
  const struct {
    const char* name;
    std::string v1, v2;
    const char* app;
    std::string root;  // the installed product, in the chroot
  } products[] = {
      {"tolva_add_package", package("", "1"), package("", "2"), "Greet", "/stage/opt/greet"},
      {"tolva-pack --product", kDist + "/hello-1.0.run", kDist + "/hello-2.0.run", "Hello",
       "/stage/opt/hello"},
  };
  for (const auto& p : products) {
    SCOPED_TRACE(p.name);
    TempRoot jail;
    ASSERT_TRUE(jail.ok());
    ASSERT_TRUE(jail.makeDir("proc"));
    // The packages are copied in because nothing outside the jail can be reached after the chroot.
    ASSERT_TRUE(jail.writeFile("v1.run", readFile(p.v1), 0755));
    ASSERT_TRUE(jail.writeFile("v2.run", readFile(p.v2), 0755));
    if (mount("proc", (jail / "proc").c_str(), "proc", 0, nullptr) != 0)
      GTEST_SKIP() << "cannot mount /proc for the chroot: " << std::strerror(errno);
    std::string why;
    const int installed = runInChroot(jail.path(), {"/v1.run", "-quiet", "-auto", "-sysroot=/stage"}, &why);
    // A path as seen inside the jail; checks made from outside put jail.path() in front of it.
    const std::string uninstall = p.root + "/uninstall/" +
                                  (p.app == std::string("Hello") ? "hello" : "greet") + "-uninstall";
    // Looked at before the upgrade, which would otherwise hide a version 1 that installed no
    // uninstaller.
    const bool v1_there = isExecutableFile(jail.path() + uninstall);
    const int upgraded = runInChroot(jail.path(), {"/v2.run", "-quiet", "-auto", "-sysroot=/stage"}, &why);
    // Read while the product is still registered, before the uninstaller runs.
    const std::string registry = readFile(jail / "stage/var/log/quarn_installs");
    // Starts the uninstaller directly with its arguments, as the jail has no shell to run the
    // registered command line.
    const int uninstalled =
        runInChroot(jail.path(),
                    {uninstall, std::string("-uninstallApp=") + p.app,
                     "-log=" + p.root + "/uninstall/install.log", "-auto"},
                    &why);
    // Comes before the skip and the checks, so that no early return leaves /proc mounted in the
    // temporary folder. MNT_DETACH detaches it even if something still uses it.
    umount2((jail / "proc").c_str(), MNT_DETACH);
    // Skips when the first run could not enter the chroot. A -1 without a reason, from a failed
    // pipe(), goes on to fail the checks below.
    if (installed == -1 && !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(0, installed);
    EXPECT_TRUE(v1_there);
    EXPECT_EQ(0, upgraded);
    EXPECT_NE(std::string::npos, registry.find("=[UN]")) << registry;
    EXPECT_EQ(0, uninstalled);
    EXPECT_FALSE(exists(jail.path() + p.root)) << "left behind in the chroot: " << p.root;
  }
}

}  // namespace
