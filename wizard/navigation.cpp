// Wizard navigation: the engine owns the position (current dialog and
// sub-dialog) and decides every page change. A front-end reports what the
// user did (Next, Back, a button, a shift); the engine searches forward or
// backward over the pages whose Condition holds, enters the page it lands
// on (notifications, triggers, task list, reserved page actions) and keeps
// going over AutoNext pages and passing page condition objects.
//
// Every search walks each page at most once, so a move over a chain of n
// pages costs O(n) page entries and never loops.
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "Installer.h"
#include "page_actions.h"
#include "page_conditions.h"
#include "template_text.h"

namespace {

// A dialog marked HasSubDialogs whose task list named no existing
// sub-dialog has none, and is a page of its own.
bool hasSubDialogs(const DLGINFO& dlg) { return dlg.subDialogs.Count() > 0; }

// The page record at (dlg, subDlg): the sub-dialog when subDlg >= 0 names
// one, the dialog itself when subDlg < 0; null when out of range.
DLGINFO* pageRecord(TUtils::Table<DLGINFO, 16>& dialogs, int dlg, int subDlg) {
  DLGINFO* d = dialogs.At(dlg);
  if (d == nullptr || subDlg < 0) return d;
  return d->subDialogs.At(subDlg);
}

}  // namespace

// ---- page entry ----

int Installer::SetDlgHelper(int dlg, int subDlg, InstallerUI* ui, DLGINFO& page) {
  if (ui == nullptr) return 0;
  logLine("Setting dialog \"%s\" (%d, %d)", page.name, dlg, subDlg);
  SetVar(controlVars[CV_DLG_CONDITION], "0");

  int continues = 0;
  const PageActions::ReservedPage* action = PageActions::Find(page.name);
  if (action == nullptr) {
    ui->ShowUIElements(dlg, subDlg, true);
  } else {
    using PageActions::PageShown;
    if (action->bracketed) {
      ui->ShowUIElements(dlg, subDlg, true);
      SetStateSettings(1);
      ui->UpdateValidation(dlg, subDlg);
    } else if (action->shown == PageShown::kBeforeAction) {
      ui->ShowUIElements(dlg, subDlg, true);
    }
    int result = 0;
    bool raised = false;
    try {
      result = action->run(*this, ui, dlg, subDlg, page);
    } catch (const GenericError& e) {
      logLine("%s", e.what());
      result = 1;
      raised = true;
    }
    if (action->setsErrorState || raised) stateError = result;
    if (action->bracketed) {
      SetStateSettings(0);
      ui->UpdateValidation(dlg, subDlg);
    } else if (action->shown == PageShown::kAfterAction) {
      ui->ShowUIElements(dlg, subDlg, true);
    }
    if (action->continuesOnSuccess && result == 0) continues = 1;
  }
  if ((page.flags & DLG_AUTONEXT) != 0) return 1;
  return continues;
}

int Installer::EvSetDlg(int dlg, InstallerUI* ui) {
  if (ui == nullptr || dlg < 0 || dlg >= dialogs.Count()) return -1;
  if (const DLGINFO* leaving = pageRecord(dialogs, curDlg, curSubDlg)) {
    for (const TUtils::CharString& name : leaving->retainedControls) ui->RetainSubCtrl(name);
  }
  ui->NEndDialog(curDlg);
  ui->ClearTasks();
  ui->ClearSubCtrls();
  evaluateTriggers(TRIGGER_END, curDlg, curSubDlg);
  curDlg = dlg;
  curSubDlg = -1;
  evaluateTriggers(TRIGGER_START, dlg, -1);
  ui->NBeginDialog(dlg);
  ui->SetDlg(dlg);
  return SetDlgHelper(dlg, -1, ui, dialogs[dlg]);
}

int Installer::EvSetSubDlg(int dlg, int subDlg, InstallerUI* ui) {
  if (ui == nullptr || dlg < 0 || dlg >= dialogs.Count() || subDlg < 0) return -1;
  // A sub-dialog the dialog does not have is refused like a negative one
  // rather than read past the table.
  if (subDlg >= dialogs[dlg].subDialogs.Count()) return -1;
  if (const DLGINFO* leaving = pageRecord(dialogs, curDlg, curSubDlg)) {
    for (const TUtils::CharString& name : leaving->retainedControls) ui->RetainSubCtrl(name);
  }
  ui->NEndSubDialog(curDlg, curSubDlg);
  evaluateTriggers(TRIGGER_END, curDlg, curSubDlg);
  curDlg = dlg;
  curSubDlg = subDlg;
  evaluateTriggers(TRIGGER_START, dlg, subDlg);
  UpdateTaskListItem(ui, dlg, subDlg, TASK_CURRENT);
  ui->NBeginSubDialog(dlg, subDlg);
  ui->SetSubDlg(dlg, subDlg);
  return SetDlgHelper(dlg, subDlg, ui, dialogs[dlg].subDialogs[subDlg]);
}

// ---- forward and backward ----

namespace {

// True when the page's Condition holds; an empty one holds, and so does a
// malformed one (the condition parser's -1).
bool pageAllowed(const Installer& engine, const DLGINFO& page) {
  return page.condition[0] == '\0' || engine.EvalCondition(page.condition) != 0;
}

// The first sub-dialog of dlg whose Condition holds, from index `from`
// upwards; -1 when none does.
int firstAllowedSub(const Installer& engine, const DLGINFO& dlg, int from) {
  for (int s = from < 0 ? 0 : from; s < dlg.subDialogs.Count(); ++s) {
    if (pageAllowed(engine, dlg.subDialogs[s])) return s;
  }
  return -1;
}

}  // namespace

int Installer::EvNext(InstallerUI* ui, int steps) {
  if (ui == nullptr) return -1;
  auto currentIsFinish = [this]() {
    const DLGINFO* d = dialogs.At(curDlg);
    if (d == nullptr) return false;
    if ((d->flags & DLG_FINISH) != 0) return true;
    const DLGINFO* s = hasSubDialogs(*d) ? d->subDialogs.At(curSubDlg) : nullptr;
    return s != nullptr && (s->flags & DLG_FINISH) != 0;
  };
  if (currentIsFinish()) {
    stateFinish = 1;
    return 0;
  }

  // Leaving check: a page condition object that fails keeps the user on
  // the page. The page is entered again first (which refreshes what it
  // shows) unless it is marked WeakCondition, and tested once more.
  if (DLGINFO* d = dialogs.At(curDlg)) {
    std::shared_ptr<DlgCondition> cond = d->conditionObject;
    if (cond != nullptr && !cond->Eval(this, ui)) {
      if ((d->flags & DLG_WEAKCONDITION) == 0) {
        EvSetDlg(curDlg, ui);
        cond = dialogs[curDlg].conditionObject;
      }
      if (cond != nullptr && !cond->Eval(this, ui)) return -1;
    }
    if (DLGINFO* s = pageRecord(dialogs, curDlg, curSubDlg); s != nullptr && s != d) {
      std::shared_ptr<DlgCondition> sub_cond = s->conditionObject;
      if (sub_cond != nullptr && !sub_cond->Eval(this, ui)) {
        if ((s->flags & DLG_WEAKCONDITION) == 0) {
          int at_dlg = curDlg, at_sub = curSubDlg;
          EvSetSubDlg(at_dlg, at_sub, ui);
          sub_cond = dialogs[at_dlg].subDialogs[at_sub].conditionObject;
        }
        if (sub_cond != nullptr && !sub_cond->Eval(this, ui)) return -1;
      }
    }
  }
  if (steps < 1 || stateFinish != 0) return 0;

  // The search starts at the current page and only moves forward: every
  // turn advances the candidate by one page, so it ends at the last page.
  int d = curDlg;
  int s = curSubDlg;
  long remaining = steps;
  while (d < dialogs.Count()) {
    DLGINFO* cand = dialogs.At(d);  // null only before the first dialog
    if (cand != nullptr && hasSubDialogs(*cand) && s >= cand->subDialogs.Count()) break;
    if (currentIsFinish()) {
      stateFinish = 1;
      return 0;
    }
    int results = 0;
    DLGINFO* entered_dlg = nullptr;
    DLGINFO* entered_sub = nullptr;
    if (cand != nullptr && hasSubDialogs(*cand) && s < cand->subDialogs.Count() - 1) {
      ++s;
      if (!pageAllowed(*this, cand->subDialogs[s])) continue;
      // The task item of the page being left (none when the dialog itself
      // was the page).
      UpdateTaskListItem(ui, d, curSubDlg, stateError != 0 ? TASK_FINISHED_ERRORS : TASK_FINISHED);
      results += EvSetSubDlg(d, s, ui);
      entered_sub = &cand->subDialogs[s];
    } else {
      ++d;
      s = -1;
      if (d >= dialogs.Count()) break;
      DLGINFO& next = dialogs[d];
      if (!pageAllowed(*this, next)) {
        // A dialog that is not shown takes its sub-dialogs with it.
        s = next.subDialogs.Count() - 1;
        continue;
      }
      int first_sub = -1;
      if (hasSubDialogs(next)) {
        first_sub = firstAllowedSub(*this, next, 0);
        if (first_sub < 0) {
          s = next.subDialogs.Count() - 1;
          continue;
        }
      }
      results += EvSetDlg(d, ui);
      entered_dlg = &next;
      if (first_sub >= 0) {
        s = first_sub;
        results += EvSetSubDlg(d, s, ui);
        entered_sub = &next.subDialogs[s];
      }
    }
    remaining = remaining - 1 + results;
    for (DLGINFO* page : {entered_dlg, entered_sub}) {
      if (page == nullptr) continue;
      std::shared_ptr<DlgCondition> cond = page->conditionObject;
      if (cond == nullptr) continue;
      if (!cond->Eval(this, ui)) return 0;
      ++remaining;
    }
    if (remaining < 1 || stateFinish != 0) return 0;
    d = curDlg;
    s = curSubDlg;
  }
  logLine("ERROR: Bad dialog next shifting. Current dialog: %d, current subdialog: %d", curDlg,
          curSubDlg);
  stateError = 1;
  stateFinish = 1;
  return 0;
}

int Installer::EvBack(InstallerUI* ui, int steps) {
  if (ui == nullptr) return -1;
  if (steps < 1) return 0;
  int d = curDlg;
  int s = curSubDlg;
  int counted = 0;
  // Enters (d, s), the dialog first when the position changes dialog.
  auto enter = [&](int dlg, int sub) {
    if (dlg != curDlg || sub < 0) EvSetDlg(dlg, ui);
    if (sub >= 0) EvSetSubDlg(dlg, sub, ui);
  };
  while (d >= 0 && d < dialogs.Count()) {
    DLGINFO& cur = dialogs[d];
    if (hasSubDialogs(cur)) {
      if (s < 0) break;
      if (s > 0) {
        UpdateTaskListItem(ui, d, s, TASK_UNREACHED);
        --s;
        if (pageAllowed(*this, cur.subDialogs[s]) && ++counted == steps) {
          enter(d, s);
          return 0;
        }
        continue;
      }
    }
    // To the previous dialog; one that is not shown is passed over with
    // all of its sub-dialogs.
    for (;;) {
      --d;
      if (d < 0) break;
      if (pageAllowed(*this, dialogs[d])) break;
    }
    if (d < 0) break;
    DLGINFO& prev = dialogs[d];
    s = prev.subDialogs.Count() - 1;
    if (hasSubDialogs(prev) && !pageAllowed(*this, prev.subDialogs[s])) continue;
    if (++counted == steps) {
      enter(d, s);
      return 0;
    }
  }
  logLine("ERROR: Bad dialog back shifting. Current dialog: %d, current subdialog: %d", curDlg,
          curSubDlg);
  stateError = 1;
  stateFinish = 1;
  return 0;
}

// ---- buttons ----

void Installer::PerformButtonAction(InstallerUI* ui, const char* action) {
  if (action == nullptr) return;
  if (TemplateText::StartsWithNoCase(action, "Cancel")) {
    EvCancel(ui);
    return;
  }
  if (TemplateText::StartsWithNoCase(action, "Help")) {
    EvHelp(ui);
    return;
  }
  if (std::strchr(action, ';') == nullptr) {
    SetVar(action);
    return;
  }
  TemplateText::ForEachToken(action, [this](std::string_view piece) {
    SetVar(std::string(piece).c_str());
    return true;
  });
}

void Installer::PerformButtonDlgShift(InstallerUI* ui, int shift) {
  if (shift > 0) {
    EvNext(ui, shift);
  } else if (shift < 0) {
    EvBack(ui, shift == INT_MIN ? INT_MAX : -shift);
  }
}

// ---- triggers ----

void Installer::evaluateTriggers(TRIGGER_EVALUATION when, int dlg, int subDlg) {
  const DLGINFO* page = pageRecord(dialogs, dlg, subDlg);
  if (page == nullptr || when == 0) return;
  const int bits = static_cast<int>(when);
  for (const TRIGGER_INFO& t : page->triggers) {
    if ((t.evaluateOn & bits) != bits) continue;
    if (t.condition[0] != '\0' && EvalCondition(t.condition) == 0) continue;
    switch (t.kind) {
      case 0: {
        char value[1024];
        ExpandString(t.value, value, sizeof(value));
        SetVar(t.variable, value);
        break;
      }
      case 1:
        RunFiles(nullptr, t.value);
        break;
      case 2:
        if (ResetVar(t.variable, true) < 0) {
          logLine("WARNING: Trying to reset non-existent variable: %s", t.variable);
        }
        break;
      case 3:
        recalcVariables(findVarIndex(t.variable));
        break;
      default:
        logLine("WARNING: Unrecognized trigger type (%d)", t.kind);
        break;
    }
  }
}

// ---- task list ----

int Installer::UpdateTaskListItem(InstallerUI* ui, int dlg, int subDlg, TASKSTATUS status) {
  if (ui == nullptr) return -1;
  DLGINFO* d = dialogs.At(dlg);
  if (d == nullptr) return -1;
  TASKINFO* item = d->tasks.At(subDlg);
  if (item == nullptr) return 0;
  if (status != TASK_INACTIVE) item->status = status;
  auto orCurrent = [item](const char* label) {
    return label[0] != '\0' ? label : item->currentLabel;
  };
  const char* label = "";
  switch (status) {
    case TASK_UNREACHED:
    case TASK_INACTIVE:
      label = orCurrent(item->unreachedLabel);
      break;
    case TASK_CURRENT:
      label = item->currentLabel;
      break;
    case TASK_FINISHED:
    case TASK_FINISHED_ERRORS:
      label = orCurrent(item->finishLabel);
      break;
  }
  ui->SetTask(item->name, label, status);
  return 0;
}

int Installer::UpdateTaskList(InstallerUI* ui) {
  if (ui == nullptr) return -1;
  DLGINFO* d = dialogs.At(curDlg);
  if (d == nullptr) return -1;
  for (int i = curSubDlg < 0 ? 0 : curSubDlg; i < d->tasks.Count(); ++i) {
    const TASKINFO& item = d->tasks[i];
    if (item.enableCondition[0] == '\0') continue;
    TASKSTATUS status = EvalCondition(item.enableCondition) == 0 ? TASK_INACTIVE : item.status;
    UpdateTaskListItem(ui, curDlg, i, status);
  }
  return 0;
}

// ---- page condition objects ----

int Installer::GetDialogConditionEval(InstallerUI* ui) {
  DLGINFO* page = dialogs.At(curDlg);
  if (page == nullptr) return 0;
  if (hasSubDialogs(*page)) {
    page = page->subDialogs.At(curSubDlg);
    if (page == nullptr) return 0;
  }
  std::shared_ptr<DlgCondition> cond = page->conditionObject;
  if (cond == nullptr) return 2;
  bool holds = cond->Eval(this, ui);
  SetVar(controlVars[CV_DLG_CONDITION], holds ? "1" : "0");
  return holds ? 1 : 0;
}
