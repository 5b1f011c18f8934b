// The flow every front-end's wizard shares; see wizard_flow.h.
#include "wizard_flow.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "dialog_kinds.h"

namespace {

// Button flags.
constexpr int kHasShift = 1;
constexpr int kHasAction = 2;

}  // namespace

WizardUI::WizardUI(InstallExchangeInfo& engine, bool automatic, bool ignoreErrors)
    : engine_(engine), automatic_(automatic), ignoreErrors_(ignoreErrors) {}

std::string WizardUI::PageTitle(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (p != name && std::isupper(c) && std::islower(static_cast<unsigned char>(p[-1]))) {
      out.push_back(' ');
    }
    out.push_back(*p == '_' ? ' ' : *p);
  }
  return out;
}

bool WizardUI::IsCaption(const UICTRL& c) {
  return c.type == 10 && strcasecmp(c.name, "Caption") == 0;
}

std::string WizardUI::PageHeading(int dlg, int subDlg) const {
  const DLGINFO* page = engine_.GetDialogInfo(dlg, subDlg);
  if (page == nullptr) return std::string();
  for (int i = 0; i < page->controls.Count(); ++i) {
    const UICTRL& c = page->controls[i];
    const char* text = c.content.c_str();
    if (IsCaption(c) && text != nullptr && text[0] != '\0' && holds(c.condition))
      return ExpandReferences(text);
  }
  // Task item i stands for sub-dialog i.
  if (subDlg >= 0) {
    const TASKINFO* item = engine_.GetTaskInfo(dlg, subDlg);
    if (item != nullptr && std::strcmp(item->name, page->name) == 0 && item->currentLabel[0] != '\0')
      return ExpandReferences(item->currentLabel);
  }
  return PageTitle(page->name);
}

std::string WizardUI::ButtonLabel(const char* label, char* key) {
  std::string out;
  char k = '\0';
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '&' && p[1] != '\0') {
      if (p[1] == '&') {
        out.push_back('&');
        ++p;
        continue;
      }
      if (k == '\0') k = p[1];
      continue;
    }
    out.push_back(*p);
  }
  if (k == '\0' && !out.empty()) k = out[0];
  if (key != nullptr) *key = static_cast<char>(std::tolower(static_cast<unsigned char>(k)));
  return out;
}

std::string WizardUI::MnemonicLabel(const char* label) {
  std::string out;
  bool marked = false;
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '_') {
      out += "__";
    } else if (*p == '&' && p[1] == '&') {
      out.push_back('&');
      ++p;
    } else if (*p == '&' && p[1] != '\0') {
      // One mnemonic a label: later marks are dropped as the plain label drops them.
      if (!marked) out.push_back('_');
      marked = true;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

bool WizardUI::holds(const char* condition) const {
  // A malformed condition counts as true, as the engine counts it.
  return condition == nullptr || condition[0] == '\0' || engine_.EvalCondition(condition) != 0;
}

std::string WizardUI::ExpandReferences(const std::string& text) const {
  // Texts may name variables in square brackets ("installed in
  // [STDROOT]"); names the engine does not know stay as written.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('[', pos);
    size_t close = open == std::string::npos ? open : text.find(']', open + 1);
    if (close == std::string::npos || close - open > 128) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, open - pos);
    std::string name = text.substr(open + 1, close - open - 1);
    char buf[1024] = "";
    if (!name.empty() && engine_.GetVar(name.c_str(), buf, sizeof(buf)) != -1) {
      out += buf;
    } else {
      out.append(text, open, close - open + 1);
    }
    pos = close + 1;
  }
  return out;
}

std::string WizardUI::var(const char* name) const {
  char buf[1024] = "";
  if (engine_.GetVar(name, buf, sizeof(buf)) == -1) return std::string();
  return buf;
}

const DLGINFO* WizardUI::currentPage() const {
  return engine_.GetDialogInfo(engine_.GetCurDlg(), engine_.GetCurSubDlg());
}

bool WizardUI::checkStart() {
  outcome_ = Outcome::kDone;
  if (startCheck_) {
    std::string problem = startCheck_();
    if (!problem.empty()) {
      diag(problem);
      outcome_ = Outcome::kUsage;
      return false;
    }
  }
  if (engine_.GetDialogsCount() <= 0) {
    diag("the install template has no dialogs, so there is nothing to show or run");
    outcome_ = Outcome::kCannotStart;
    return false;
  }
  loadInstallTypes();
  return true;
}

const WizardUI::InstallType* WizardUI::DefaultInstallType(const std::vector<InstallType>& types) {
  for (const auto& t : types) {
    if (t.isDefault) return &t;
  }
  return types.empty() ? nullptr : &types.front();
}

void WizardUI::loadInstallTypes() {
  installTypes_.clear();
  if (!installTypeSource_ || engine_.IsUninstall()) return;
  // A type without a name cannot be chosen, and a second one of a name
  // would choose the first.
  for (auto& t : installTypeSource_()) {
    bool seen = t.name.empty();
    for (const auto& kept : installTypes_) seen = seen || kept.name == t.name;
    if (!seen) installTypes_.push_back(std::move(t));
  }
  const InstallType* preset = DefaultInstallType(installTypes_);
  if (preset == nullptr) return;
  // A value the run already holds (the template's default values, a
  // configuration file, the choice an earlier installation logged) stays
  // when it still names a type; anything else gives the default type.
  const std::string current = chosenInstallType();
  for (const auto& t : installTypes_) {
    if (t.name == current) return;
  }
  engine_.SetVar(kInstallTypeVariable, preset->name.c_str());
}

bool WizardUI::showsInstallTypes(int dlg, int subDlg) {
  if (installTypes_.empty()) return false;
  if (installTypesPlaced_) return dlg == installTypesDlg_ && subDlg == installTypesSub_;
  const DLGINFO* page = engine_.GetDialogInfo(dlg, subDlg);
  if (page == nullptr) return false;
  // The page where the product's choices are made; a licence page's
  // acceptance box is no such choice.
  bool choices = false;
  for (int i = 0; i < engine_.GetFieldCount(dlg, subDlg); ++i) {
    const FIELDINFO* f = engine_.GetField(dlg, i, subDlg);
    if (f == nullptr) continue;
    using namespace dialog_kinds;
    if (f->type == kDirectory || f->type == kCheckBox || f->type == kRadioButtons ||
        f->type == kInstallParameter)
      choices = true;
  }
  for (int i = 0; i < page->controls.Count(); ++i) {
    if (page->controls[i].type == dialog_kinds::kRichEditText) return false;
  }
  if (!choices) return false;
  installTypesPlaced_ = true;
  installTypesDlg_ = dlg;
  installTypesSub_ = subDlg;
  return true;
}

void WizardUI::chooseInstallType(const std::string& name) {
  for (const auto& t : installTypes_) {
    if (t.name == name) {
      engine_.SetVar(kInstallTypeVariable, name.c_str());
      return;
    }
  }
}

void WizardUI::enterFirstPage() {
  int first = engine_.GetCurDlg() < 0 ? 0 : engine_.GetCurDlg();
  int entered = engine_.EvSetDlg(first, this);
  if (entered == -1) {
    navigationFailed_ = true;
    return;
  }
  if (engine_.GetSubDialogsCount(first) > 0 && engine_.GetCurSubDlg() < 0) {
    entered = engine_.EvSetSubDlg(first, 0, this);
  }
  if (entered == 1) engine_.EvNext(this, 1);
}

bool WizardUI::running() const {
  return !navigationFailed_ && engine_.GetStateCancel() == 0 && engine_.GetStateFinish() == 0;
}

bool WizardUI::pressButton(const BUTTONINFO& b) {
  int dlg = engine_.GetCurDlg(), sub = engine_.GetCurSubDlg();
  if ((b.flags & kHasAction) != 0 && b.action[0] != '\0') {
    engine_.PerformButtonAction(this, b.action);
    if (engine_.GetStateCancel() != 0) return true;
  }
  if ((b.flags & kHasShift) != 0 && b.dialogShift != 0) {
    int r = b.dialogShift > 0 ? engine_.EvNext(this, b.dialogShift)
                              : engine_.EvBack(this, -b.dialogShift);
    if (r == -1 && b.dialogShift > 0) leaveRefused();
  }
  return dlg != engine_.GetCurDlg() || sub != engine_.GetCurSubDlg();
}

bool WizardUI::stepUnattended() {
  if (engine_.EvNext(this, 1) != -1) return true;
  leaveRefused();
  navigationFailed_ = true;
  return false;
}

void WizardUI::leaveRefused() {
  const DLGINFO* page = currentPage();
  if (engine_.GetDialogConditionEval(this) == 0) {
    diag(automatic_ ? "cannot go on: the programs listed above are still running"
                    : "The programs listed above are still running. Close them, then choose Next again.");
  } else {
    diag(std::string("the page \"") + (page != nullptr ? page->name : "?") + "\" cannot be left");
  }
}

void WizardUI::trackAction(int dlg, int subDlg) {
  if (engine_.GetStateSettings() == 1) {
    const DLGINFO* page = engine_.GetDialogInfo(dlg, subDlg);
    actionPage_ = page != nullptr ? page->name : "";
    actionRunning_ = true;
    return;
  }
  if (!actionRunning_) return;
  actionRunning_ = false;
  if (actionPage_ == "CopyProgress") {
    if (stopPromised_ && !engine_.IsUninstall()) copyStopped_ = true;
    stopPromised_ = false;
    copyInterrupted_ = stopWanted();
    copyFailed_ = engine_.GetStateError() != 0;
    copyDone_ = !copyStopped_ && !copyFailed_;
  } else if (actionPage_ == "RevertInstallation") {
    revertRan_ = true;
    revertOk_ = engine_.GetStateError() == 0;
  } else if (actionPage_ == "Uninstall") {
    previousRemoved_ = true;
  }
  actionPage_.clear();
}

bool WizardUI::StopRequested() {
  if (!actionRunning_ || actionPage_ != "CopyProgress" || engine_.IsUninstall()) return false;
  if (!copyStopped_ && stopWanted()) copyStopped_ = true;
  return copyStopped_;
}

bool WizardUI::copyStillStoppable() const {
  if (!actionRunning_ || actionPage_ != "CopyProgress" || engine_.IsUninstall()) return false;
  return !copyStoppable_ || copyStoppable_();
}

bool WizardUI::failedByVariables() const {
  std::vector<std::string> names = errorVars_;
  if (errorVarSource_) {
    for (auto& v : errorVarSource_()) names.push_back(std::move(v));
  }
  for (const auto& v : names) {
    if (!v.empty() && var(v.c_str()) == "1") return true;
  }
  return false;
}

void WizardUI::decideOutcome(bool cancelled) {
  if (copyStopped_ || (copyInterrupted_ && copyFailed_)) {
    // Cancelled means the system is as it was; a revert that did not run
    // or did not end well leaves a failed installation instead.
    if (!revertRan_ && revert_) {
      revertRan_ = true;
      revertOk_ = revert_() == 0;
    }
    outcome_ = revertRan_ && revertOk_ ? Outcome::kCancelled : Outcome::kFailed;
    return;
  }
  if (engine_.GetStateCancel() != 0 || cancelled) {
    // After the work is done (the input closing at the finish page, an
    // interrupt during the last steps) the run is complete; after a
    // failure, or once an earlier version was removed, it is no cancel.
    if (navigationFailed_ || failedByVariables() || (previousRemoved_ && !copyDone_)) {
      outcome_ = Outcome::kFailed;
    } else {
      outcome_ = copyDone_ ? Outcome::kDone : Outcome::kCancelled;
    }
    return;
  }
  bool failed = navigationFailed_ || failedByVariables();
  const DLGINFO* page = currentPage();
  if (page != nullptr) {
    if ((page->flags & DLG_BADFINISH) != 0) failed = true;
    // A wizard that stopped on a page that is no finish page ran out of
    // pages: the engine reports that through the error state.
    if ((page->flags & (DLG_FINISH | DLG_BADFINISH)) == 0 && engine_.GetStateError() != 0) {
      failed = true;
    }
  }
  outcome_ = failed ? Outcome::kFailed : Outcome::kDone;
}
