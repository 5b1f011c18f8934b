// The "RunningApps" page and its condition object, against real processes
// started under names of the test's choosing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "named_process_test_helper.h"
#include "navigation_test_ui.h"
#include "page_conditions.h"
#include "template_test_engine.h"

namespace {

using Calls = std::vector<std::string>;

// Records what the page asks of the platform layer, then answers as the
// real one does.
class ProbeEngine : public TemplateTestEngine {
 public:
  bool isAppRunning(const char* program, const char* second) override {
    probes.push_back(std::string(program) + " in " + second);
    return TemplateTestEngine::isAppRunning(program, second);
  }
  bool terminateApp(const char* program, bool service) override {
    if (raise) throw InstallerError("ERROR: cannot stop %s", program);
    terminations.push_back(std::string(program) + (service ? " service" : ""));
    return TemplateTestEngine::terminateApp(program, service);
  }
  std::vector<std::string> probes;
  std::vector<std::string> terminations;
  bool raise = false;
};

const char kMessage[] =
    "List The installation can not continue, because the processes listed above are running. +";

class RunningApps : public ::testing::Test {
 protected:
  // A wizard whose second dialog starts with a "RunningApps" sub-dialog
  // holding apps (TestApp / TerminateApp elements).
  void load(const std::string& apps) {
    const std::string next = "<Button Name='Next' x='1' y='1'>N</Button>";
    engine.load(
        "<QuarnGroupInstallation><InstallerControlVariables>"
        "<DlgCondition>DLGCOND</DlgCondition></InstallerControlVariables><Dialogs>"
        "<Welcome>" + next + "</Welcome>"
        "<Check Special='HasSubDialogs'>" + next +
        "<TaskList><RunningApps/><After/></TaskList><SubDialogs>"
        "<RunningApps>" + next + apps + "</RunningApps><After>" + next + "</After>"
        "</SubDialogs></Check><Done Special='Finish'>" + next + "</Done>"
        "</Dialogs></QuarnGroupInstallation>");
    ASSERT_EQ(0, engine.ExtractControlVariableNames());
    ASSERT_EQ(0, engine.ExtractDialogsInfo(0));
    engine.SetVar("APPDIR", "/opt/app");
  }
  void start(NavigationTestUI& front) {
    engine.guiInstall = front.IsGUIInstaller();
    engine.EvSetDlg(0, &front);
    front.take();
  }
  static bool has(const Calls& calls, const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }
  static long listed(const Calls& calls, const std::string& name) {
    return std::count(calls.begin(), calls.end(), "List " + name);
  }

  ProbeEngine engine;
  // Distinct per test process, so parallel runs never see each other's.
  std::string name = "TolvaRun" + std::to_string(::getpid() % 100000);
};

TEST_F(RunningApps, HoldsWhileAListedProgramRunsAndLetsGoAfter) {
  // Matched at the end of the name in any letter case; a mere prefix of
  // the running name, an element whose Condition is false and a TestApp
  // without a Directory are never listed.
  std::string suffix = "RUN" + name.substr(8);
  load("<TestApp Directory='[APPDIR]/bin'>" + suffix + "</TestApp>"
       "<TestApp Directory='x'>TolvaRu</TestApp>"
       "<TestApp Directory='x' Condition='1==2'>" + name + "</TestApp>"
       "<TestApp>" + name + "</TestApp>"
       "<TerminateApp Service='TRUE'>daemon</TerminateApp>"
       "<TerminateApp Condition='1==2'>never</TerminateApp>");
  auto program = std::make_unique<NamedProcess>(name);
  ASSERT_TRUE(program->ok());
  NavigationTestUI ui;
  start(ui);

  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("1 0", engine.position());
  Calls calls = ui.take();
  EXPECT_EQ(1, listed(calls, suffix));
  EXPECT_EQ(0, listed(calls, "TolvaRu"));
  auto shown_at = std::find(calls.begin(), calls.end(), "List " + suffix);
  auto message_at = std::find(calls.begin(), calls.end(), kMessage);
  EXPECT_LT(shown_at, message_at);  // the message comes after the list
  EXPECT_TRUE(has(calls, "Show 1 0"));
  EXPECT_TRUE(has(calls, "UpdateValidation 1 0"));
  EXPECT_EQ(32, engine.GetStateSettings());
  EXPECT_TRUE(engine.console.contains("Running applications found"));
  EXPECT_EQ((std::vector<std::string>{"daemon service"}), engine.terminations);
  EXPECT_EQ((std::vector<std::string>{suffix + " in /opt/app/bin", "TolvaRu in x"}),
            std::vector<std::string>(engine.probes.begin(), engine.probes.begin() + 2));
  EXPECT_EQ(0, engine.GetStateError());

  // Leaving is refused while the program runs; the page is entered again
  // and shows the program once more, not twice.
  EXPECT_EQ(-1, engine.EvNext(&ui, 1));
  EXPECT_EQ("1 0", engine.position());
  calls = ui.take();
  EXPECT_EQ(1, listed(calls, suffix));
  EXPECT_EQ(0, engine.GetDialogConditionEval(&ui));
  EXPECT_EQ("0", engine.var("DLGCOND"));
  // Nothing changed since the list was drawn: no redraw.
  EXPECT_TRUE(ui.take().empty());

  program.reset();
  EXPECT_EQ(1, engine.GetDialogConditionEval(&ui));
  EXPECT_EQ("1", engine.var("DLGCOND"));
  EXPECT_EQ((Calls{"ClearList", "List (null) +"}), ui.take());
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("1 1", engine.position());
}

TEST_F(RunningApps, AGraphicalFrontEndGetsNoMessage) {
  load("<TestApp Directory=''>" + name + "</TestApp>");
  NamedProcess program(name);
  ASSERT_TRUE(program.ok());
  NavigationTestUI gui(1);
  start(gui);
  EXPECT_EQ(0, engine.EvNext(&gui, 1));
  Calls calls = gui.take();
  EXPECT_EQ((Calls{"ClearList", "List " + name, "List (null) +"}),
            Calls(std::find(calls.begin(), calls.end(), "ClearList"),
                  std::find(calls.begin(), calls.end(), "List (null) +") + 1));
  EXPECT_FALSE(has(calls, kMessage));
  EXPECT_EQ("1 0", engine.position());
}

TEST_F(RunningApps, APageWithNothingRunningIsPassed) {
  struct {
    const char* label;
    std::string apps;
  } cases[] = {
      {"no TestApp", ""},
      {"only false conditions", "<TestApp Directory='x' Condition='1==2'>" + name + "</TestApp>"},
      {"nothing of that name", "<TestApp Directory='x'>TolvaNoSuchProgram</TestApp>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    load(c.apps);
    NavigationTestUI ui;
    start(ui);
    engine.SetStateSettings(0);
    EXPECT_EQ(0, engine.EvNext(&ui, 1));
    // The passing condition counts as a step: the same call goes on.
    EXPECT_EQ("1 1", engine.position());
    Calls calls = ui.take();
    EXPECT_FALSE(has(calls, "Show 1 0"));
    EXPECT_FALSE(has(calls, "ClearList"));
    EXPECT_FALSE(has(calls, kMessage));
    EXPECT_EQ(0, engine.GetStateSettings());
    EXPECT_FALSE(engine.console.contains("Running applications found"));
  }
}

TEST_F(RunningApps, ConditionEvalAnswersTwoOneAndZero) {
  load("<TestApp Directory=''>" + name + "</TestApp>");
  NavigationTestUI ui;
  // Before the wizard starts there is no valid current dialog.
  EXPECT_EQ(0, engine.GetDialogConditionEval(&ui));
  start(ui);
  engine.SetVar("DLGCOND", "untouched");
  // A page without a condition object leaves the variable alone.
  EXPECT_EQ(2, engine.GetDialogConditionEval(&ui));
  EXPECT_EQ("untouched", engine.var("DLGCOND"));
  // A dialog with sub-dialogs shown as itself has no valid sub-dialog.
  engine.EvSetDlg(1, &ui);
  EXPECT_EQ(0, engine.GetDialogConditionEval(&ui));
  engine.EvSetSubDlg(1, 0, &ui);
  EXPECT_EQ(1, engine.GetDialogConditionEval(&ui));
  EXPECT_EQ("1", engine.var("DLGCOND"));
  NamedProcess program(name);
  ASSERT_TRUE(program.ok());
  EXPECT_EQ(0, engine.GetDialogConditionEval(&ui));
  EXPECT_EQ("0", engine.var("DLGCOND"));
  // Entering a page sets the variable to "0" before anything else.
  engine.SetVar("DLGCOND", "1");
  engine.EvSetSubDlg(1, 1, &ui);
  EXPECT_EQ("0", engine.var("DLGCOND"));
  EXPECT_EQ(2, engine.GetDialogConditionEval(&ui));
}

TEST_F(RunningApps, AnActionThatRaisesIsCaughtAtThePage) {
  load("<TerminateApp>daemon</TerminateApp>");
  engine.raise = true;
  NavigationTestUI ui;
  start(ui);
  EXPECT_EQ(0, engine.GetStateError());
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_TRUE(engine.console.contains("ERROR: cannot stop daemon"));
  EXPECT_EQ(1, engine.GetStateError());
  // Navigation is not stopped: the page was entered and is current.
  EXPECT_EQ("1 0", engine.position());
}

TEST(RunningAppsCondition, OneObjectPerProcessRefilledOnEveryEntry) {
  std::shared_ptr<RunningAppsCondition> first = RunningAppsCondition::Shared();
  EXPECT_EQ(first, RunningAppsCondition::Shared());
  first->Clear();
  first->Add("a", "b");
  NavigationTestUI ui;
  // Without an engine or a front-end the condition holds.
  EXPECT_TRUE(first->Eval(nullptr, &ui));
  ProbeEngine engine;
  EXPECT_TRUE(first->Eval(&engine, nullptr));
  EXPECT_TRUE(engine.probes.empty());
  first->DisplayMessage(nullptr, "x");
  first->DisplayMessage(&ui, nullptr);
  EXPECT_TRUE(ui.take().empty());
  first->Clear();
  EXPECT_TRUE(first->Apps().empty());
}

}  // namespace
