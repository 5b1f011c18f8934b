// The flow every front-end's wizard shares; see wizard_flow.h.
#include "wizard_flow.h"

#include <cctype>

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
  return true;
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

void WizardUI::decideOutcome(bool cancelled) {
  if (engine_.GetStateCancel() != 0 || cancelled) {
    outcome_ = Outcome::kCancelled;
    return;
  }
  bool failed = navigationFailed_;
  for (const auto& v : errorVars_) {
    if (!v.empty() && var(v.c_str()) == "1") failed = true;
  }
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
