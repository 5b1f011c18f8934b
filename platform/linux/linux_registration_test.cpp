// Application registration through LinuxInstaller: the entry a template
// produces, its replacement, the previous-installation question and the
// registered uninstall command run by UnInstallApplication.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "engine_test_support.h"
#include "installs_registry.h"
#include "installs_registry_test_support.h"
#include "vars_journal.h"

using engine_test::readFile;

namespace {

using registry_test::kHeader;

// Checks registration through the installs registry: a small template gives the engine its product
// name, uninstall program and log, RegisterApplication turns them into an entry, and the tests
// read the registry file or ask the engine's lookups. An entry is a pair of lines under one name,
// Name=root and Name=[UN]command. The command carries the log path in -log=, which
// getAppLogFileName finds again, and UnInstallApplication runs that same command. The engine must
// therefore be given its template before any call that takes the product name from it.
class Engine : public LinuxInstaller {
 public:
  explicit Engine(bool automatic = false) : LinuxInstaller(0, automatic, nullptr, nullptr) {
    SetLogConsole(&console);
  }
  // A template naming the product, its uninstall program and (when not
  // empty) its action log.
  void product(const std::string& name, const std::string& program, const std::string& log) {
    // The strings go into the XML as they are, so they must not hold '<' or '&'. Quotes and '$'
    // are fine in element text.
    std::string doc = "<QuarnGroupInstallation><ProductDesc><Fullname>" + name +
                      "</Fullname></ProductDesc><Installation><Uninstall><UninstallCmd>" +
                      program + "</UninstallCmd>";
    // Without this element RegisterApplication falls back to the relative name install.log.
    if (!log.empty()) doc += "<InstallLogFile>" + log + "</InstallLogFile>";
    doc += "</Uninstall></Installation></QuarnGroupInstallation>";
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(0, xml.ParseText(doc));
  }
  void parse(const std::string& doc) { ASSERT_EQ(0, xml.ParseText(doc)); }
  engine_test::LinesConsole console;
};

class Registration : public registry_test::StagedRootTest {
 protected:
  std::string registry() const { return readFile(SystemPaths::Current().InstallsRegistry()); }
};

TEST_F(Registration, RegisterWritesOnePairOfLinesAndReplacesTheOld) {
  Engine e;
  e.product("App", "/opt/app/uninstall/installer", "/opt/app/uninstall/install.log");
  ASSERT_TRUE(installations_install("Keep", "/k", "/k/u/x -log=/k.log", nullptr));
  // The old App entry must go while its neighbour Keep stays as it is.
  ASSERT_TRUE(installations_install("App", "/old", "/old/uninstall/x -log=/old.log", nullptr));
  ASSERT_TRUE(e.RegisterApplication());
  // The second call meets the entry of the first and must replace it, so the file still holds one
  // pair for App.
  ASSERT_TRUE(e.RegisterApplication());
  EXPECT_EQ(std::string(kHeader) +
                "Keep=/k\nKeep=[UN]/k/u/x -log=/k.log\n"
                "App=/opt/app\n"
                "App=[UN]/opt/app/uninstall/installer -uninstallApp=\"App\" "
                "-log=\"/opt/app/uninstall/install.log\"\n",
            registry());
  // With a null name IsInstalled takes the product name from the template.
  EXPECT_TRUE(e.IsInstalled(nullptr));
  char keep[] = "Keep";
  EXPECT_TRUE(e.IsInstalled(keep));
  char buf[520];
  EXPECT_TRUE(e.getAppLogFileName("App", buf, sizeof(buf)));
  EXPECT_STREQ("/opt/app/uninstall/install.log", buf);

  // This engine has no journal, so the result is that of the registry alone: true while an entry
  // is removed, false once there is none.
  EXPECT_TRUE(e.unregisterApplication("App"));
  EXPECT_FALSE(e.unregisterApplication("App"));  // no entry left
  EXPECT_FALSE(e.IsInstalled(nullptr));
  EXPECT_EQ(std::string(kHeader) + "Keep=/k\nKeep=[UN]/k/u/x -log=/k.log\n", registry());
}

TEST_F(Registration, ProgramWithBlankIsQuotedAndItsRelativeLogFound) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + root.path() + "/my app/uninstall'").c_str()));
  const std::string program = root.path() + "/my app/uninstall/installer";
  Engine e;
  e.product("My \"Q\" App", program, "");
  ASSERT_TRUE(e.RegisterApplication());
  // The blank in the path puts the program in quotes, and the root, cut from the quoted text, gets
  // its closing quote back. The name stands unchanged before the '=', but its quotes are escaped
  // inside the command.
  EXPECT_EQ(std::string(kHeader) + "My \"Q\" App=\"" + root.path() + "/my app\"\n" +
                "My \"Q\" App=[UN]\"" + program +
                "\" -uninstallApp=\"My \\\"Q\\\" App\" -log=\"install.log\"\n",
            registry());
  char buf[520];
  // The registered log is the relative install.log. The lookup takes it from the program's
  // directory and succeeds only once the file exists there.
  EXPECT_FALSE(e.getAppLogFileName("My \"Q\" App", buf, sizeof(buf)));  // not there yet
  root.write("my app/uninstall/install.log", "log");
  EXPECT_TRUE(e.getAppLogFileName("My \"Q\" App", buf, sizeof(buf)));
  EXPECT_EQ(root.path() + "/my app/uninstall/install.log", std::string(buf));
}

TEST_F(Registration, RootsOfShortAndRefusedPrograms) {
  Engine e;
  e.product("Short", "/installer", "/l");
  ASSERT_TRUE(e.RegisterApplication());
  // The only '/' of /installer is its first character, so there is no directory to cut and the
  // root stays empty. The leading line break ties the match to the start of a line.
  EXPECT_NE(std::string::npos, registry().find("\nShort=\nShort=[UN]/installer -uninstallApp"));

  // Text the shell would expand inside the double quotes is not registered.
  for (const char* name : {"A$(touch x)", "A`id`", "A\\B"}) {
    SCOPED_TRACE(name);
    Engine bad;
    bad.product(name, "/opt/a/uninstall/installer", "/opt/a/install.log");
    EXPECT_FALSE(bad.RegisterApplication());
    EXPECT_FALSE(installations_find(name, nullptr, nullptr));
  }
  Engine noCommand;
  noCommand.product("NoCmd", "", "");
  EXPECT_FALSE(noCommand.RegisterApplication());
}

TEST_F(Registration, UnregisteringAModulesProductRewritesTheProfileBlocks) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + root.path() + "/etc/profile.d'").c_str()));
  VarsJournal journal;
  VarInfo record;
  record.name = "APP_HOME";
  record.value = "/opt/app";
  journal.add_variable(record, nullptr, 0);
  LinuxInstaller e(0, false, &journal, nullptr);
  ASSERT_TRUE(installations_install("App", "/opt", "/opt/app/uninstall/x -log=/l", nullptr));
  // Without the modules variable the journal is left alone.
  ASSERT_TRUE(e.unregisterApplication("App"));
  EXPECT_EQ(std::string::npos, readFile(SystemPaths::Current().ProfileSh()).find("APP_HOME"));

  ASSERT_TRUE(installations_install("App", "/opt", "/opt/app/uninstall/x -log=/l", nullptr));
  // Once this variable is set, unregisterApplication also calls the journal's do_work, which
  // writes APP_HOME to the profile.
  e.SetVar("DOVE_MODULES_DIR", "/opt/modules");
  // In unregisterApplication do_work stands to the left of the &&, so the journal is written even
  // when the registry had no entry, as in the last call below.
  EXPECT_TRUE(e.unregisterApplication("App"));
  EXPECT_NE(std::string::npos, readFile(SystemPaths::Current().ProfileSh()).find("APP_HOME"));
  // No entry: false even though the journal was written.
  EXPECT_FALSE(e.unregisterApplication("App"));
}

TEST_F(Registration, UnInstallApplicationRunsTheRegisteredCommand) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + root.path() + "/app/uninstall'").c_str()));
  const std::string program = root.path() + "/app/uninstall/installer";
  // The script notes its working directory and its arguments in a file beside itself, and exits
  // with EXIT_WITH, or 0 when that is not set.
  root.write("app/uninstall/installer",
             "#!/bin/sh\npwd > \"$0.ran\"\necho \"$@\" >> \"$0.ran\"\nexit ${EXIT_WITH:-0}\n");
  ASSERT_EQ(0, chmod(program.c_str(), 0755));
  char* before = getcwd(nullptr, 0);

  Engine e(/*automatic=*/true);
  e.product("App", program, "install.log");
  char unused[] = "ignored";
  // The argument is ignored and the name comes from the template, so this fails only because App
  // has no entry yet.
  EXPECT_FALSE(e.UnInstallApplication(unused));  // not registered
  ASSERT_TRUE(e.RegisterApplication());
  EXPECT_TRUE(e.UnInstallApplication(unused));
  // The command ran in the program's own directory, the quotes around the arguments were taken
  // off, and -auto was added because the engine is automatic.
  EXPECT_EQ(root.path() + "/app/uninstall\n-uninstallApp=App -log=install.log -auto\n",
            readFile(program + ".ran"));
  char* after = getcwd(nullptr, 0);
  // The command's change of directory must not stay with the installer.
  EXPECT_STREQ(before, after);
  std::free(after);

  // The script inherits the variable and exits with 4; any status other than 0 counts as a failed
  // uninstall. It is unset again so that later programs do not inherit it.
  setenv("EXIT_WITH", "4", 1);
  EXPECT_FALSE(e.UnInstallApplication(unused));
  unsetenv("EXIT_WITH");
  std::free(before);
}

// A signed entry may be replaced only by a package with the same key, unless the change is allowed
// explicitly, and this covers legacy applications too. An unsigned entry accepts either kind of
// package.
TEST_F(Registration, SignerChangeNeedsTheSameSignerOrPermission) {
  // The product App, which also replaces the legacy application Old (and
  // names itself as a legacy application too).
  const std::string doc =
      "<QuarnGroupInstallation><ProductDesc><Fullname>App</Fullname>"
      "<LegacyApplication>Old</LegacyApplication><LegacyApplication>App</LegacyApplication></ProductDesc><Installation><Uninstall>"
      "<UninstallCmd>/opt/app/uninstall/installer</UninstallCmd></Uninstall></Installation>"
      "</QuarnGroupInstallation>";
  struct Case {
    const char* name;
    const char* app_signer;  // null: App is registered unsigned, "": not registered
    const char* old_signer;  // the same for Old
    const char* package;
    bool allow;
    bool allowed;
  } cases[] = {
      {"unsigned over unsigned", nullptr, "", "", false, true},
      {"signed over unsigned", nullptr, "", "K1", false, true},
      {"same signer", "K1", "", "K1", false, true},
      {"unsigned over signed", "K1", "", "", false, false},
      {"other key over signed", "K1", "", "K2", false, false},
      {"other key, allowed", "K1", "", "K2", true, true},
      {"legacy application signed by another key", "", "K1", "K2", false, false},
      {"legacy application by the same key", "", "K2", "K2", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a registry file, so no entry of the case before counts.
    ASSERT_EQ(0, std::system(("rm -f '" + SystemPaths::Current().InstallsRegistry() + "'").c_str()));
    // Keeps three states apart: "" adds nothing, null adds an entry without a signer comment, and
    // a key adds one with a comment made from the key and the name.
    auto add = [](const char* name, const char* signer) {
      if (signer != nullptr && signer[0] == '\0') return;
      const std::string comment = signer != nullptr ? installations_signer_comment(signer, name) : "";
      ASSERT_TRUE(installations_install(name, "/r", "/r/u/x -log=/l",
                                        signer != nullptr ? comment.c_str() : nullptr));
    };
    add("App", c.app_signer);
    add("Old", c.old_signer);
    Engine e;
    e.parse(doc);
    e.SetPackageSigner(c.package, c.allow);
    const std::string before = registry();
    EXPECT_EQ(c.allowed, e.SignerChangeAllowed());
    // SignerChangeAllowed only answers the question; the registry must stay the same whatever the
    // answer.
    EXPECT_EQ(before, registry());
    int named = 0;
    for (const std::string& line : e.console.lines) {
      if (line.find("ERROR: ") == 0 && line.find("-allowSignerChange") != std::string::npos) ++named;
    }
    // App is both the product and one of its own legacy applications, yet a refusal must be
    // reported once, not twice.
    EXPECT_EQ(c.allowed ? 0 : 1, named);
  }
}

}  // namespace
