// Wizard navigation over templates parsed from strings: page entry and its
// order of callbacks, forward and backward searches, buttons, triggers and
// the task list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigation_test_ui.h"
#include "page_conditions.h"
#include "template_test_engine.h"

namespace {

using Calls = std::vector<std::string>;

using wizard_test::kControlVars;
using wizard_test::page;

// Each test gets its own engine and recording front-end. load() must run before start(), because
// start() enters dialog 0 of the table that load() has the engine build. ui.take() hands over the
// recorded calls and empties the record, so a test takes once to drop the set-up noise and again
// to read what one move did.
class Wizard : public ::testing::Test {
 protected:
  void load(const std::string& dialogs) {
    // An ASSERT that fails in this helper returns from the helper only; the test body carries on
    // with whatever was loaded.
    engine.load(std::string("<QuarnGroupInstallation>") + kControlVars + "<Dialogs>" + dialogs +
                "</Dialogs></QuarnGroupInstallation>");
    ASSERT_EQ(0, engine.ExtractControlVariableNames());
    ASSERT_EQ(0, engine.ExtractDialogsInfo(0));
  }
  // Shows the first page as a front-end does, and forgets its calls.
  void start() {
    // EvSetDlg jumps straight to the page, without the search or the leaving check of EvNext. A
    // first dialog with sub-dialogs is therefore left at "0 -1", on the dialog itself, and the
    // first EvNext enters a sub-dialog.
    engine.EvSetDlg(0, &ui);
    ui.take();
  }
  int count(const std::string& line) const {
    int n = 0;
    size_t at = 0;
    while ((at = engine.console.text().find(line, at)) != std::string::npos) {
      ++n;
      at += line.size();
    }
    return n;
  }

  TemplateTestEngine engine;
  NavigationTestUI ui;
};

TEST_F(Wizard, EnteringADialogCallsBackInItsFixedOrder) {
  // The Start trigger builds its value from LEFT, which nothing but the End trigger of A sets.
  // SEEN can become "A-B" only if the two ran in that order.
  load(page("A", "Retain='Files;Log'",
            "<Trigger EvaluateOn='End' Variable='LEFT' Value='A'/>") +
       page("B", "",
            "<Trigger EvaluateOn='Start' Variable='SEEN' Value='[LEFT]-B'/>"));
  start();
  // A value other than "0" is planted so that the check further down proves SetDlgHelper resets
  // the variable on entry.
  engine.SetVar("DLGCOND", "stale");
  EXPECT_EQ(0, engine.EvSetDlg(1, &ui));
  // The Retain calls name controls of the page being left and have to reach the front-end before
  // ClearSubCtrls. Show comes last because SetDlgHelper runs after SetDlg.
  Calls expected = {"Retain Files", "Retain Log", "NEndDialog 0", "ClearTasks",
                    "ClearSubCtrls", "NBeginDialog 1", "SetDlg 1", "Show 1 -1"};
  EXPECT_EQ(expected, ui.take());
  EXPECT_EQ("1 -1", engine.position());
  // The End trigger of the page left ran before the Start trigger of the
  // new one.
  EXPECT_EQ("A-B", engine.var("SEEN"));
  EXPECT_EQ("0", engine.var("DLGCOND"));
  EXPECT_TRUE(engine.console.contains("Setting dialog \"B\" (1, -1)"));
}

TEST_F(Wizard, EnteringASubDialogMarksItsTaskCurrent) {
  load(page("P", "Special='HasSubDialogs' Retain='Top'",
            "<TaskList><One CurrentLabel='doing one' FinishLabel='did one'/>"
            "<Two CurrentLabel='doing two'/></TaskList>"
            "<SubDialogs>" + page("One", "Retain='Files'") + page("Two") + "</SubDialogs>"));
  start();
  EXPECT_EQ(0, engine.EvSetSubDlg(0, 0, &ui));
  // With no current sub-dialog the page being left is the dialog record itself, so its own Retain
  // list is sent. A move between sub-dialogs sends neither ClearTasks nor ClearSubCtrls, which
  // belong to a change of dialog.
  Calls first = {"Retain Top", "NEndSubDialog 0 -1", "Task One 'doing one' 1",
                 "NBeginSubDialog 0 0", "SetSubDlg 0 0", "Show 0 0"};
  EXPECT_EQ(first, ui.take());
  EXPECT_EQ(0, engine.EvSetSubDlg(0, 1, &ui));
  // Task One gets no "finished" line here: EvSetSubDlg marks only the task it enters, and marking
  // the one left behind is up to EvNext or EvBack.
  Calls second = {"Retain Files", "NEndSubDialog 0 0", "Task Two 'doing two' 1",
                  "NBeginSubDialog 0 1", "SetSubDlg 0 1", "Show 0 1"};
  EXPECT_EQ(second, ui.take());
  EXPECT_EQ(TASK_CURRENT, engine.GetTaskInfo(0, 1)->status);
}

TEST_F(Wizard, PageChangesRefuseBadArguments) {
  load(page("A") + page("B", "Special='HasSubDialogs'",
                        "<TaskList><S/></TaskList><SubDialogs>" + page("S") + "</SubDialogs>"));
  start();
  // There are two dialogs, so 2 is the first index out of range. Dialog 1 has one sub-dialog, so
  // (1, 1) is one past its table, and dialog 0 has none, so even (0, 0) is refused. The last row
  // of each table is a valid target with a null front-end.
  struct {
    int dlg, sub;
    bool with_ui;
  } dialog_cases[] = {{-1, -1, true}, {2, -1, true}, {0, -1, false}},
    sub_cases[] = {{1, -1, true}, {1, 1, true}, {2, 0, true}, {0, 0, true}, {1, 0, false}};
  for (const auto& c : dialog_cases) {
    SCOPED_TRACE("dialog " + std::to_string(c.dlg));
    EXPECT_EQ(-1, engine.EvSetDlg(c.dlg, c.with_ui ? &ui : nullptr));
    // The arguments are checked before any callback or trigger, so a refused call must leave both
    // the record and the position as they were.
    EXPECT_TRUE(ui.take().empty());
    EXPECT_EQ("0 -1", engine.position());
  }
  for (const auto& c : sub_cases) {
    SCOPED_TRACE("sub-dialog " + std::to_string(c.dlg) + " " + std::to_string(c.sub));
    EXPECT_EQ(-1, engine.EvSetSubDlg(c.dlg, c.sub, c.with_ui ? &ui : nullptr));
    EXPECT_TRUE(ui.take().empty());
    EXPECT_EQ("0 -1", engine.position());
  }
  // An empty record is enough, since SetDlgHelper returns on a null front-end before it reads the
  // page.
  DLGINFO record{};
  EXPECT_EQ(0, engine.SetDlgHelper(0, -1, nullptr, record));
  EXPECT_EQ(-1, engine.EvNext(nullptr, 1));
  EXPECT_EQ(-1, engine.EvBack(nullptr, 1));
  EXPECT_EQ(-1, engine.UpdateTaskList(nullptr));
  EXPECT_EQ(-1, engine.UpdateTaskListItem(nullptr, 1, 0, TASK_CURRENT));
}

TEST_F(Wizard, ForwardSkipsPagesWhoseConditionIsFalse) {
  load(page("Welcome") + page("Settings", "Condition='[CUST]==1'") +
       page("Steps", "Special='HasSubDialogs'",
            "<TaskList><S1/><S2/><S3/></TaskList><SubDialogs>" + page("S1") +
                page("S2", "Condition='[CUST]==1'") + page("S3") + "</SubDialogs>") +
       page("Hidden", "Condition='0==1' Special='HasSubDialogs'",
            "<TaskList><H1/><H2/></TaskList><SubDialogs>" + page("H1") + page("H2") +
                "</SubDialogs>") +
       page("Done", "Special='Finish'"));
  // With CUST at "0", both Settings and S2 drop out of the search.
  engine.SetVar("CUST", "0");
  start();
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    // The four moves: Settings is passed over and Steps opens at S1 (2 0); S2 is passed over for
    // S3 (2 2); Hidden fails, and the search index is set to its last sub-dialog so that H1 and
    // H2, which have no Condition of their own, are not tried (4 -1); on the Finish page the last
    // call only sets the finish state, so the position repeats.
    EXPECT_EQ(0, engine.EvNext(&ui, 1));
    seen.push_back(engine.position());
  }
  EXPECT_EQ((std::vector<std::string>{"2 0", "2 2", "4 -1", "4 -1"}), seen);
  EXPECT_EQ(1, engine.GetStateFinish());
  EXPECT_EQ(0, engine.GetStateError());
}

TEST_F(Wizard, BackwardSkipsPagesAndUnmarksTasks) {
  load(page("Welcome") + page("Settings", "Condition='[CUST]==1'") +
       page("Steps", "Special='HasSubDialogs'",
            "<TaskList><S1 UnreachedLabel='todo 1'/><S2/><S3 CurrentLabel='now 3'/></TaskList>"
            "<SubDialogs>" + page("S1") + page("S2", "Condition='[CUST]==1'") + page("S3") +
                "</SubDialogs>") +
       page("Hidden", "Condition='0==1' Special='HasSubDialogs'",
            "<TaskList><H1/><H2/></TaskList><SubDialogs>" + page("H1") + page("H2") +
                "</SubDialogs>") +
       page("Done"));
  engine.SetVar("CUST", "0");
  start();
  // The jump leaves the tasks of Steps untouched; the search backward starts from dialog 4, which
  // has no sub-dialogs.
  engine.EvSetDlg(4, &ui);
  ui.take();
  EXPECT_EQ(0, engine.EvBack(&ui, 1));
  // From the last dialog back into the last sub-dialog of "Steps": the
  // dialog is entered before its sub-dialog.
  EXPECT_EQ("2 2", engine.position());
  // Crossing into another dialog shows two pages for one step, because the dialog has to be
  // current before its sub-dialog is entered.
  EXPECT_EQ((Calls{"2 -1", "2 2"}), ui.shown());
  ui.take();
  EXPECT_EQ(0, engine.EvBack(&ui, 1));
  EXPECT_EQ("2 0", engine.position());
  Calls calls = ui.take();
  ASSERT_GE(calls.size(), 2u);
  // S3 has no UnreachedLabel, so its CurrentLabel stands in; S2 has neither, which gives the empty
  // label. Both lines come before any page entry, as EvBack unmarks tasks while it is still
  // searching.
  EXPECT_EQ("Task S3 'now 3' 0", calls[0]);  // the page left
  EXPECT_EQ("Task S2 '' 0", calls[1]);       // the skipped one
  EXPECT_EQ(TASK_CURRENT, engine.GetTaskInfo(2, 0)->status);
  EXPECT_EQ(0, engine.EvBack(&ui, 1));
  EXPECT_EQ("0 -1", engine.position());
  EXPECT_EQ(0, engine.GetStateFinish());

  // Two steps at once, and never past the first page.
  engine.EvSetDlg(4, &ui);
  // From dialog 4 the first step counts S3 and the second S1, with S2 passed over uncounted. Only
  // the page that completes the count is entered.
  EXPECT_EQ(0, engine.EvBack(&ui, 2));
  EXPECT_EQ("2 0", engine.position());
  EXPECT_EQ(0, engine.EvBack(&ui, 0));
  EXPECT_EQ("2 0", engine.position());
  // Just one allowed page, Welcome, lies before S1, so the count reaches 1 of 5 and the search
  // runs out. Nothing was entered on the way, so the position stays, and the failure shows in the
  // two states rather than in the return value, which is still 0.
  EXPECT_EQ(0, engine.EvBack(&ui, 5));
  EXPECT_EQ("2 0", engine.position());
  EXPECT_TRUE(engine.console.contains(
      "ERROR: Bad dialog back shifting. Current dialog: 2, current subdialog: 0"));
  EXPECT_EQ(1, engine.GetStateError());
  EXPECT_EQ(1, engine.GetStateFinish());
}

TEST_F(Wizard, BackFromTheFirstSubDialogOfTheFirstDialogFails) {
  load(page("Steps", "Special='HasSubDialogs'",
            "<TaskList><S1/><S2/></TaskList><SubDialogs>" + page("S1") + page("S2") +
                "</SubDialogs>") +
       page("Done"));
  start();
  ASSERT_EQ(0, engine.EvNext(&ui, 1));
  ASSERT_EQ("0 0", engine.position());
  ui.take();
  // From sub-dialog 0 the search goes to the previous dialog, and the dialog's own page (0 -1) is
  // not a stop. Here that index is -1, so the move fails before anything is shown.
  EXPECT_EQ(0, engine.EvBack(&ui, 1));
  EXPECT_EQ("0 0", engine.position());
  EXPECT_TRUE(ui.shown().empty());
  EXPECT_TRUE(engine.console.contains(
      "ERROR: Bad dialog back shifting. Current dialog: 0, current subdialog: 0"));
  EXPECT_EQ(1, engine.GetStateError());
  EXPECT_EQ(1, engine.GetStateFinish());
}

TEST_F(Wizard, AutoNextChainsAreCrossedInOneCall) {
  load(page("Welcome") +
       page("Work", "Special='HasSubDialogs'",
            "<TaskList><Prepare FinishLabel='prepared'/><Copy/><Report/></TaskList>"
            "<SubDialogs>" + page("Prepare", "Special='AutoNext'") +
                page("Copy", "Special='AutoNext'") + page("Report") + "</SubDialogs>") +
       page("Done", "Special='Finish'"));
  start();
  // An entry that returns 1 for AutoNext pays back the step it used: the count goes 1 - 1 + 1 = 1
  // after Prepare, the same after Copy, and 1 - 1 + 0 = 0 after Report, where the move ends. The
  // dialog page "1 -1" is shown on the way in but does not cost a step of its own.
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("1 2", engine.position());
  EXPECT_EQ((Calls{"1 -1", "1 0", "1 1", "1 2"}), ui.shown());
  Calls calls = ui.take();
  auto has = [&calls](const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  };
  // Each sub-dialog left forward is marked finished, with its finish label
  // or its current label.
  EXPECT_TRUE(has("Task Prepare 'prepared' 2"));
  // Copy has neither a finish nor a current label, so its status is sent with an empty one.
  EXPECT_TRUE(has("Task Copy '' 2"));
  EXPECT_EQ(TASK_CURRENT, engine.GetTaskInfo(1, 2)->status);

  // With an error state the page left is "finished with errors".
  engine.EvSetSubDlg(1, 1, &ui);
  engine.stateError = 1;
  ui.take();
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  // The task line is the first call because EvNext marks the page being left before it enters the
  // next.
  EXPECT_EQ("Task Copy '' 3", ui.take().front());
  // The error state is cleared by hand so that the last check proves that finishing does not raise
  // it.
  engine.stateError = 0;
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("2 -1", engine.position());
  // "Finish" only sets the finish state.
  ui.take();
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_TRUE(ui.take().empty());
  EXPECT_EQ(1, engine.GetStateFinish());
  EXPECT_EQ(0, engine.GetStateError());
}

TEST_F(Wizard, RunningOffTheEndFailsAtTheLastPage) {
  std::string dialogs;
  const int kPages = 1000;
  for (int i = 0; i < kPages; ++i) dialogs += page("P" + std::to_string(i), "Special='AutoNext'");
  load(dialogs);
  start();
  // Each AutoNext page keeps the remaining count at 1, so a single step runs through pages 1 to
  // 999 and then past the end of the table.
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ(std::to_string(kPages - 1) + " -1", engine.position());
  // Page 0 was shown by start() and dropped from the record, which leaves 999 entries: each later
  // page is entered exactly once.
  EXPECT_EQ(static_cast<size_t>(kPages - 1), ui.shown().size());
  EXPECT_TRUE(engine.console.contains("ERROR: Bad dialog next shifting. Current dialog: 999, "
                                      "current subdialog: -1"));
  EXPECT_EQ(1, engine.GetStateError());
  EXPECT_EQ(1, engine.GetStateFinish());
  // The wizard has ended: further moves change nothing.
  ui.take();
  // The finish state set by the failed move makes EvNext return before it searches.
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_TRUE(ui.take().empty());
}

TEST_F(Wizard, ButtonActions) {
  load(page("A") + page("B") + page("C"));
  start();
  // An action without a semicolon is assigned whole; otherwise it is split, and empty pieces
  // assign nothing. Cancel and Help are matched as prefixes, whatever their case, before any
  // splitting, so the assignment after "cancel;" is not carried out.
  struct {
    const char* action;
    Calls calls;
    const char* x;
    const char* y;
  } cases[] = {
      {"[X]='1'", {}, "1", ""},
      {"[X]='2';[Y]='3'", {}, "2", "3"},
      {";[Y]='4';;", {}, "", "4"},
      {";", {}, "", ""},
      {"cancel;[X]='5'", {"ConfirmCancel"}, "", ""},  // the prefix wins
      {"HELP", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Both variables are emptied for each case, so an expected "" means that this action did not
    // set them.
    engine.SetVar("X", "");
    engine.SetVar("Y", "");
    engine.PerformButtonAction(&ui, c.action);
    EXPECT_EQ(c.calls, ui.take());
    EXPECT_EQ(c.x, engine.var("X"));
    EXPECT_EQ(c.y, engine.var("Y"));
  }
  EXPECT_EQ(1, engine.GetStateCancel());
  engine.PerformButtonAction(&ui, nullptr);
  EXPECT_TRUE(ui.take().empty());

  // The cancel state set by the table above does not block these moves: EvNext looks at the finish
  // state, not at the cancel state.
  engine.PerformButtonDlgShift(&ui, 2);
  EXPECT_EQ("2 -1", engine.position());
  engine.PerformButtonDlgShift(&ui, 0);
  EXPECT_EQ("2 -1", engine.position());
  engine.PerformButtonDlgShift(&ui, -1);
  EXPECT_EQ("1 -1", engine.position());
}

TEST_F(Wizard, TriggersOfEachKind) {
  load(page("A", "",
            "<Trigger EvaluateOn='Dynamic' Variable='CHANGED' Value='[BASE]/x'/>"
            "<Trigger EvaluateOn='Dynamic' Variable='NEVER' Value='1' Condition='1==2'/>"
            "<Trigger EvaluateOn='Dynamic;End' Type='VarReset' Variable='RESET'/>"
            "<Trigger EvaluateOn='Dynamic' Type='VarReset' Variable='MISSING'/>"
            "<Trigger EvaluateOn='Dynamic' Type='VarRecalculation' Variable='DERIVED'/>"
            "<Trigger EvaluateOn='Start' Variable='STARTED' Value='yes'/>"));
  // start() is not called, so the Start trigger of the page has no chance to run and STARTED must
  // stay empty.
  engine.SetVar("BASE", "/opt");
  // RESET holds a typed value with recalculation off. Resetting it has to bring back the expanded
  // template, "/opt/reset", and switch recalculation on again.
  engine.SetVarExt("RESET", "typed", "$BASE/reset", false, nullptr);
  engine.SetVarExt("DERIVED", "old", "$BASE/derived", true, nullptr);
  engine.SetVarExt("OTHER", "old", "$BASE/other", true, nullptr);
  // A trigger runs when its EvaluateOn includes the requested moment, so the 'Dynamic;End' one
  // takes part here as well.
  engine.evaluateTriggers(TRIGGER_DYNAMIC, 0, -1);
  EXPECT_EQ("/opt/x", engine.var("CHANGED"));
  EXPECT_EQ("", engine.var("NEVER"));
  EXPECT_EQ("/opt/reset", engine.var("RESET"));
  EXPECT_TRUE(engine.Variables()[engine.GetVar("RESET", nullptr, 0)].recalculate);
  EXPECT_TRUE(engine.console.contains("WARNING: Trying to reset non-existent variable: MISSING"));
  EXPECT_EQ("old", engine.var("DERIVED"));  // the named variable is left out
  EXPECT_EQ("/opt/other", engine.var("OTHER"));
  EXPECT_EQ("", engine.var("STARTED"));

  // A kind the reader never makes is only reported.
  engine.dialogs[0].triggers[0].kind = 7;
  engine.evaluateTriggers(TRIGGER_DYNAMIC, 0, -1);
  EXPECT_TRUE(engine.console.contains("WARNING: Unrecognized trigger type (7)"));
  // Pages out of range have no triggers.
  engine.evaluateTriggers(TRIGGER_DYNAMIC, 5, -1);
  // Neither dialog 5 nor sub-dialog 3 of dialog 0 exists; both calls must simply return without
  // touching a record.
  engine.evaluateTriggers(TRIGGER_DYNAMIC, 0, 3);
}

TEST_F(Wizard, TaskListLabelsAndStatuses) {
  load(page("P", "Special='HasSubDialogs'",
            "<TaskList>"
            "<A CurrentLabel='cur A' FinishLabel='fin A' UnreachedLabel='todo A'/>"
            "<B CurrentLabel='cur B' EnableCondition='[OPT]==1'/>"
            "<C CurrentLabel='cur C' EnableCondition='[OPT]==0'/>"
            "<D CurrentLabel='cur D'/>"
            "</TaskList><SubDialogs>" +
                page("A") + page("B") + page("C") + page("D") + "</SubDialogs>"));
  start();
  // The rows run in order and build on each other: the row with status 4 expects 3 to be stored
  // because the row before it left 3 there. Item B has only a CurrentLabel, which therefore stands
  // in for the unreached and finished labels. Status 5 matches no case of the label switch, so it
  // is sent with an empty label, yet it is stored.
  struct {
    int item;
    int status;
    const char* line;
    int stored;
  } cases[] = {
      {0, 0, "Task A 'todo A' 0", 0}, {0, 1, "Task A 'cur A' 1", 1},
      {0, 2, "Task A 'fin A' 2", 2},  {0, 3, "Task A 'fin A' 3", 3},
      {0, 4, "Task A 'todo A' 4", 3},  // inactive is shown, not stored
      {1, 0, "Task B 'cur B' 0", 0},  {1, 2, "Task B 'cur B' 2", 2},
      {1, 4, "Task B 'cur B' 4", 2},  {1, 5, "Task B '' 5", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(0, engine.UpdateTaskListItem(&ui, 0, c.item, static_cast<TASKSTATUS>(c.status)));
    EXPECT_EQ(Calls{c.line}, ui.take());
    EXPECT_EQ(c.stored, engine.GetTaskInfo(0, c.item)->status);
  }
  // Item 4 is one past the list and -1 stands for the dialog itself. Having no task item is not an
  // error, so both return 0 and send nothing, while a missing dialog returns -1.
  EXPECT_EQ(0, engine.UpdateTaskListItem(&ui, 0, 4, TASK_CURRENT));
  EXPECT_EQ(0, engine.UpdateTaskListItem(&ui, 0, -1, TASK_CURRENT));
  EXPECT_EQ(-1, engine.UpdateTaskListItem(&ui, 3, 0, TASK_CURRENT));
  EXPECT_TRUE(ui.take().empty());

  // Only the items with an EnableCondition, from the current one on.
  engine.UpdateTaskListItem(&ui, 0, 1, TASK_FINISHED);
  engine.SetVar("OPT", "1");
  ui.take();
  EXPECT_EQ(0, engine.UpdateTaskList(&ui));
  // B's condition holds, so its stored status 2 is sent again. C's fails, so it is shown as
  // inactive (4). A and D have no EnableCondition and are left alone.
  EXPECT_EQ((Calls{"Task B 'cur B' 2", "Task C 'cur C' 4"}), ui.take());
  engine.EvSetSubDlg(0, 2, &ui);
  ui.take();
  EXPECT_EQ(0, engine.UpdateTaskList(&ui));
  EXPECT_EQ((Calls{"Task C 'cur C' 4"}), ui.take());
  // Showing C as inactive did not overwrite its stored status, so a later update can bring that
  // status back once the condition holds.
  EXPECT_EQ(TASK_CURRENT, engine.GetTaskInfo(0, 2)->status);
}

// A page condition whose answer the test sets; counts its evaluations.
class ScriptedCondition : public DlgCondition {
 public:
  // The test keeps a shared pointer to the object it hangs on a page, so it can change the answer
  // between moves and read the count afterwards.
  bool Eval(Installer*, InstallerUI*) override {
    ++evaluations;
    return holds;
  }
  bool holds = false;
  int evaluations = 0;
};

TEST_F(Wizard, PageConditionsHoldTheUserAndPassingOnesCountAsAStep) {
  load(page("A") + page("Gate") + page("B") + page("C"));
  auto gate = std::make_shared<ScriptedCondition>();
  engine.dialogs[1].conditionObject = gate;
  start();
  // Entering a page whose condition fails stops the move there.
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("1 -1", engine.position());
  // Leaving is refused: the page is entered again (shown once more) and
  // tested a second time.
  ui.take();
  // The count is taken after the entry above, which already tested the condition once.
  int before = gate->evaluations;
  EXPECT_EQ(-1, engine.EvNext(&ui, 1));
  EXPECT_EQ("1 -1", engine.position());
  EXPECT_EQ((Calls{"1 -1"}), ui.shown());
  EXPECT_EQ(before + 2, gate->evaluations);
  // Marked WeakCondition, the page is tested again without being entered.
  engine.dialogs[1].flags |= DLG_WEAKCONDITION;
  ui.take();
  EXPECT_EQ(-1, engine.EvNext(&ui, 1));
  EXPECT_TRUE(ui.take().empty());
  // Once it holds, the user may leave.
  gate->holds = true;
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("2 -1", engine.position());

  // A condition that holds when its page is entered counts as one more
  // step: the same move goes on to the next page.
  engine.EvSetDlg(0, &ui);
  ui.take();
  // Entering Gate uses up the one step, the passing condition gives it back, and entering B uses
  // it again: 1, 0, 1, 0.
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("2 -1", engine.position());
  EXPECT_EQ((Calls{"1 -1", "2 -1"}), ui.shown());
}

TEST_F(Wizard, SubDialogConditionsAreCheckedOnLeavingToo) {
  load(page("P", "Special='HasSubDialogs'",
            "<TaskList><S0/><S1/><S2/></TaskList><SubDialogs>" + page("S0") + page("S1") +
                page("S2") + "</SubDialogs>"));
  auto gate = std::make_shared<ScriptedCondition>();
  engine.dialogs[0].subDialogs[1].conditionObject = gate;
  start();
  // S0 and S1 use up the two steps. Had the condition on S1 held, it would have added one and
  // carried the move on to S2.
  EXPECT_EQ(0, engine.EvNext(&ui, 2));
  EXPECT_EQ("0 1", engine.position());  // stopped by the failing condition
  ui.take();
  EXPECT_EQ(-1, engine.EvNext(&ui, 1));
  Calls calls = ui.take();
  // The refused move enters S1 again through EvSetSubDlg, so its task is marked current once more.
  // No "finished" line appears, because the leaving check returns before the search begins.
  EXPECT_EQ((Calls{"NEndSubDialog 0 1", "Task S1 '' 1", "NBeginSubDialog 0 1", "SetSubDlg 0 1",
                   "Show 0 1"}),
            calls);
  gate->holds = true;
  EXPECT_EQ(0, engine.EvNext(&ui, 1));
  EXPECT_EQ("0 2", engine.position());
  // Back never tests page conditions.
  gate->holds = false;
  EXPECT_EQ(0, engine.EvBack(&ui, 1));
  EXPECT_EQ("0 1", engine.position());
  EXPECT_EQ(0, engine.EvBack(&ui, 1));
  EXPECT_EQ("0 0", engine.position());
}

}  // namespace
