// Reserved page actions entered through the wizard: registration and its
// removal in each mode, the finish pages' error summary, the directory
// normalisation before the install run, the bracket around long actions
// and the continue answer of "PostInstall".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SystemPaths.h"
#include "engine_test_support.h"
#include "installs_registry.h"
#include "log_collector.h"
#include "navigation_test_ui.h"
#include "template_test_engine.h"

namespace {

using Calls = std::vector<std::string>;

using wizard_test::kControlVars;
using wizard_test::page;

class ReservedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemPaths::Current().SetSysroot(root.path());
    engine.InitErrorLog(&errors);
  }
  void TearDown() override { SystemPaths::Current().SetSysroot(""); }
  // A product "App" whose wizard is Welcome followed by the given dialogs;
  // uninstall mode reads them as uninstall dialogs.
  void load(const std::string& dialogs, bool uninstall = false) {
    const char* section = uninstall ? "UninstallDialogs" : "Dialogs";
    engine.load(std::string("<QuarnGroupInstallation><ProductDesc><Fullname>App</Fullname>"
                            "</ProductDesc><Installation><Uninstall><UninstallCmd>"
                            "/opt/app/uninstall/installer</UninstallCmd></Uninstall>"
                            "</Installation>") +
                kControlVars + "<" + section + ">" + page("Welcome") + dialogs + "</" + section +
                "></QuarnGroupInstallation>");
    if (uninstall) engine.modeFlags = 1;
    ASSERT_EQ(0, engine.ExtractControlVariableNames());
    ASSERT_EQ(0, engine.ExtractDialogsInfo(uninstall ? 1 : 0));
    engine.EvSetDlg(0, &ui);
    ui.take();
  }
  // Enters the next page and answers with the error state.
  int next() {
    engine.EvNext(&ui, 1);
    return engine.GetStateError();
  }
  engine_test::TempRoot root;
  TemplateTestEngine engine;
  LogCollector errors;
  NavigationTestUI ui;
};

TEST_F(ReservedPages, RegisterApplicationInAnInstallation) {
  load(page("RegisterApplication", "Special='AutoNext'") + page("Done"));
  engine.stateError = 7;
  EXPECT_EQ(0, next());
  EXPECT_TRUE(installations_find("App", nullptr, nullptr));
  // No page is shown: the same move goes on to the next one.
  EXPECT_EQ((Calls{"2 -1"}), ui.shown()) << "only Done is shown";
}

TEST_F(ReservedPages, RegisterApplicationFailsWhenTheRegistryCannotBeWritten) {
  // The registry's folder is a file: nothing can be created below it.
  root.write("var", "not a folder");
  load(page("RegisterApplication") + page("Done"));
  EXPECT_EQ(1, next());
  EXPECT_TRUE(ui.shown().empty());
}

TEST_F(ReservedPages, UnregisterDuringAnInstallationKeepsEntryAndErrorState) {
  ASSERT_TRUE(installations_install("App", "/opt", "/opt/app/uninstall/x -log=/l", nullptr));
  load(page("UnregisterApplication") + page("Done"));
  engine.stateError = 5;
  EXPECT_EQ(5, next());
  EXPECT_TRUE(installations_find("App", nullptr, nullptr));
}

TEST_F(ReservedPages, RegistrationPagesDuringAnUninstall) {
  ASSERT_TRUE(installations_install("App", "/opt", "/opt/app/uninstall/x -log=/l", nullptr));
  load(page("RegisterApplication") + page("UnregisterApplication") +
           page("UnregisterApplication"),
       /*uninstall=*/true);
  EXPECT_EQ(1, next());  // registering during an uninstall
  char cmd[512];
  ASSERT_TRUE(installations_find("App", nullptr, cmd));
  EXPECT_STREQ("/opt/app/uninstall/x -log=/l", cmd);  // untouched
  EXPECT_EQ(0, next());
  EXPECT_FALSE(installations_find("App", nullptr, nullptr));
  EXPECT_EQ(1, next());  // nothing left to remove
}

TEST_F(ReservedPages, FinishPagesListTheCollectedErrors) {
  load(page("Finish") + page("BadFinish"));
  EXPECT_EQ(0, next());
  // An empty collector: the page and no list.
  Calls seen;
  for (const std::string& c : ui.take()) {
    if (c.rfind("Show", 0) == 0 || c.rfind("List", 0) == 0) seen.push_back(c);
  }
  EXPECT_EQ((Calls{"Show 1 -1"}), seen);
  errors.AddEntry("FAILED to copy /opt/app/a");
  errors.AddEntry("FAILED to copy /opt/app/b");
  engine.stateError = 3;
  EXPECT_EQ(3, next());  // the error state is left as it was
  Calls calls = ui.take();
  auto show = std::find(calls.begin(), calls.end(), "Show 2 -1");
  auto title = std::find(calls.begin(), calls.end(), "List Installation errors summary:");
  ASSERT_NE(calls.end(), show);
  ASSERT_NE(calls.end(), title);
  EXPECT_LT(show, title);  // the page first, then the list
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "List FAILED to copy /opt/app/b"));
}

TEST_F(ReservedPages, UninstallationSummaryTitle) {
  load(page("BadFinish"), /*uninstall=*/true);
  errors.AddEntry("FAILED to remove /opt/app/a");
  next();
  Calls calls = ui.take();
  EXPECT_NE(calls.end(),
            std::find(calls.begin(), calls.end(), "List Uninstallation errors summary:"));
}

TEST_F(ReservedPages, CopyProgressNormalisesDirectoriesInsideTheBracket) {
  load(page("Settings", "", "<Field Type='Directory'>ROOT</Field>") +
       page("Work", "Special='HasSubDialogs'",
            "<TaskList><CopyProgress/><After/></TaskList><SubDialogs>" +
                page("CopyProgress", "Special='AutoNext'") + page("After") + "</SubDialogs>"));
  engine.SetVar("ROOT", "  /opt//my app/  ");
  next();
  ui.take();
  next();
  EXPECT_EQ("/opt/my app/", engine.var("ROOT"));
  EXPECT_EQ(2, engine.GetCurDlg());
  EXPECT_EQ(1, engine.GetCurSubDlg());  // the same move went on past CopyProgress
  Calls calls = ui.take();
  // Shown, settings state 1 with a validation update, the action, state 0
  // with another update, then the next page.
  std::vector<std::string> bracket;
  for (const std::string& c : calls) {
    if (c.rfind("Show", 0) == 0 || c.rfind("UpdateValidation", 0) == 0) bracket.push_back(c);
  }
  EXPECT_EQ((Calls{"Show 2 -1", "Show 2 0", "UpdateValidation 2 0", "UpdateValidation 2 0",
                   "Show 2 1"}),
            bracket);
  EXPECT_EQ(0, engine.GetStateSettings());
}

TEST_F(ReservedPages, UninstallPageRemovesOnceAndCatchesTheRemovalsError) {
  // Registered, but its action log is gone: the removal raises.
  ASSERT_TRUE(installations_install("App", "/opt", "/opt/app/uninstall/x -log=/nowhere.log",
                                    nullptr));
  load(page("Uninstall") + page("After"));
  engine.SetVar("SHOULD", "1");
  EXPECT_EQ(1, next());
  EXPECT_EQ(1, engine.GetCurDlg());
  EXPECT_TRUE(engine.console.contains("ERROR: Unable to copy temporary log file"));
  EXPECT_EQ(0, engine.GetStateSettings());  // the bracket was closed
  engine.EvBack(&ui, 1);
  next();
  size_t first = engine.console.text().find("Uninstalling");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, engine.console.text().find("Uninstalling", first + 1));
  EXPECT_EQ(1, engine.GetStateError());
}

TEST_F(ReservedPages, PostInstallThatSucceedsGoesOnByOnePage) {
  load(page("PostInstall") + page("Done") + page("Last"));
  // The configuration file a console installation writes goes beside the
  // installer: here the test's own folder, not the build folder.
  engine.SetInstallerPath((root.path() + "/").c_str());
  next();
  EXPECT_EQ(2, engine.GetCurDlg());
  EXPECT_EQ(0, engine.GetStateError());
  EXPECT_EQ((Calls{"1 -1", "2 -1"}), ui.shown());
  EXPECT_NE(std::string::npos, engine_test::readFile(root.file("config.xml")).find("<DefValues"));
}

}  // namespace
