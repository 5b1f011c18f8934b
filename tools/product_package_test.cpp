// The pieces of one-step packaging: the FN that installs the uninstall
// command, and the launcher description written for the front-ends.
#include "product_package.h"

#include <gtest/gtest.h>

#include "launcher_check.h"

namespace {

// The command goes in as raw markup, so a case can pass a whole UninstallCmd element, a blank one
// or nothing at all. The file sets land beside Installation, not inside it.
std::string templateWith(const std::string& uninstall_cmd, const std::string& file_sets) {
  return "<QuarnGroupInstallation><Installation><Uninstall>" + uninstall_cmd +
         "</Uninstall></Installation>" + file_sets + "</QuarnGroupInstallation>";
}

TEST(ProductPackage, FindsTheFnThatInstallsTheUninstallCommand) {
  struct Case {
    const char* name;
    std::string text;
    // True as soon as the template names a command, even when no FN installs it; fn_text is then
    // empty, the state in which packProduct adds an FN of its own.
    bool found;
    const char* fn_text;
    const char* alias;
    bool executable;
  };
  // The second FN is the match: its Dest plus the last component of its text, [STDROOT]/uninstall
  // and app-uninstall, spells the command. The first one gives [STDROOT]/bin/app.
  const std::string sets =
      "<FileSet Name='p'><FN Dest='[STDROOT]/bin' Executable='1'>bin/app</FN>"
      "<FN Dest='[STDROOT]/uninstall' Alias='un' Executable='1'>uninstall/app-uninstall</FN>"
      "</FileSet>";
  // The derived alias is the FN text without its slashes, so dir/x becomes dirx. A command of
  // blanks only counts as none.
  const Case cases[] = {
      {"by Dest and file name",
       templateWith("<UninstallCmd>[STDROOT]/uninstall/app-uninstall</UninstallCmd>", sets), true,
       "uninstall/app-uninstall", "un", true},
      {"doubled slashes and blanks around the command",
       templateWith("<UninstallCmd> [STDROOT]//uninstall/app-uninstall\n</UninstallCmd>", sets),
       true, "uninstall/app-uninstall", "un", true},
      {"no FN puts it there",
       templateWith("<UninstallCmd>[STDROOT]/other/app-uninstall</UninstallCmd>", sets), true, "",
       "", false},
      {"alias derived, no Executable",
       templateWith("<UninstallCmd>[A]/u/x</UninstallCmd>",
                    "<FileSet Name='s'><FN Dest='[A]/u'>dir/x</FN></FileSet>"),
       true, "dir/x", "dirx", false},
      {"no uninstall command", templateWith("", sets), false, "", "", false},
      {"an empty one", templateWith("<UninstallCmd> </UninstallCmd>", sets), false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UninstallerEntry entry = FindUninstallerEntry(c.text);
    EXPECT_EQ(c.found, entry.found);
    EXPECT_EQ(c.fn_text, entry.fn_text);
    EXPECT_EQ(c.alias, entry.alias);
    EXPECT_EQ(c.executable, entry.executable);
  }
}

TEST(ProductPackage, TheWrittenDescriptionIsOneTheLauncherAccepts) {
  // Only the last component of a path is expected in the description: /sdk/libexec/tolva/tolva-gtk
  // has to come out as tolva-gtk.
  const std::vector<LauncherFile> front_ends = {{"installer_gtk2", "/sdk/libexec/tolva/tolva-gtk"},
                                                {"installer_console", "build/bin/tolva-console"}};
  const std::string text = LauncherDescription(front_ends, "hello-1.0.bin");
  EXPECT_NE(text.find("<FN Alias=\"installer_gtk2\" Dest=\"install_files/gtk2\" "
                      "Executable=\"1\">tolva-gtk</FN>"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("installer_gtk2"), text.find("installer_console"));
  EXPECT_NE(text.find("<FN Alias=\"binary\" Dest=\"install_files/binary\">hello-1.0.bin</FN>"),
            std::string::npos);
  // The list stands for the aliases packed in the launcher package, the description itself
  // included, as packProduct packs them.
  const LauncherCheck check = CheckLauncherDescription(
      text, {"install.xml", "installer_gtk2", "installer_console", "binary"});
  // front() is evaluated only when the expectation fails, so it is not called on an empty list.
  EXPECT_TRUE(check.errors.empty()) << check.errors.front();
  EXPECT_TRUE(check.warnings.empty());
  // Names that need escaping stay one file name.
  const std::string odd = LauncherDescription({{"installer_console", "a&b<c>.bin"}}, "p\"q.bin");
  EXPECT_TRUE(CheckLauncherDescription(odd, {"install.xml", "installer_console", "binary"})
                  .errors.empty())
      << odd;
}

}  // namespace
