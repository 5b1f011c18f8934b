// Test double for the console front-end's tests: an exchange interface
// over a list of pages built in the test, with the navigation a template
// gives (Next, Back, Finish, AutoNext, a copy page that reports progress)
// and a plain variable map. Conditions are "VAR==value" or empty.
#ifndef TOLVA_CONSOLE_TEST_ENGINE_H
#define TOLVA_CONSOLE_TEST_ENGINE_H

#include <signal.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "InstallExchangeInfo.h"
#include "tutils_string.h"

// The wizard calls in through the interface and EvSetDlg calls back into the InstallerUI it is
// given, so a single EvNext may show a page, run the whole copy and enter further pages before it
// returns. Tests set the public switches beforehand and read visited, copiedSteps, reverts and
// vars afterwards. A page must have been entered with EvSetDlg before EvNext, which indexes the
// pages with cur_.
class ConsoleTestEngine : public InstallExchangeInfo {
 public:
  // Adds a page; the returned record can be filled further.
  DLGINFO& AddPage(const char* name, int flags = 0) {
    // Each page is allocated on its own, so a returned reference stays valid when later pages make
    // the vector grow.
    pages_.push_back(std::make_unique<DLGINFO>());
    DLGINFO& d = *pages_.back();
    tutils_strcpy_n(d.name, name, sizeof(d.name));
    d.flags = flags;
    d.condition[0] = '\0';
    return d;
  }
  static void AddText(DLGINFO& d, const char* text, int type = 10) {
    UICTRL c{};
    tutils_strcpy_n(c.name, "t", sizeof(c.name));
    c.type = type;
    c.content = TUtils::CharString(text);
    d.controls.Add(c);
  }
  static FIELDINFO& AddField(DLGINFO& d, int type, const char* var, const char* label,
                             const char* content = "") {
    FIELDINFO f{};
    f.type = type;
    tutils_strcpy_n(f.variable, var, sizeof(f.variable));
    tutils_strcpy_n(f.label, label, sizeof(f.label));
    tutils_strcpy_n(f.content, content, sizeof(f.content));
    d.fields.Add(f);
    // Hands out the record in the page's list, not the local f, so later changes by the test are
    // seen through GetField.
    return d.fields[d.fields.Count() - 1];
  }
  static void AddButton(DLGINFO& d, const char* label, int shift, const char* action,
                        int flags) {
    BUTTONINFO b{};
    tutils_strcpy_n(b.label, label, sizeof(b.label));
    b.dialogShift = shift;
    tutils_strcpy_n(b.action, action, sizeof(b.action));
    b.flags = flags;
    d.buttons.Add(b);
  }
  static void AddStandardButtons(DLGINFO& d) {
    AddButton(d, "&Next", 1, "", 1 | 16);
    AddButton(d, "&Back", -1, "", 1);
    // The shift is 0, so it is the action text that leads PerformButtonAction to EvCancel.
    AddButton(d, "&Cancel", 0, "Cancel", 2);
  }

  // Shared by conditions, button actions and the copy, which reports its failure here as
  // INSTALL_ERROR.
  std::map<std::string, std::string> vars;
  // Page names in the order entered; a page entered again is listed again.
  std::vector<std::string> visited;
  int refuseLeaving = 0;  // EvNext returns -1 this many times
  // The copy counts from 0 up to and including this number, so 100 means 101 steps.
  int progressSteps = 100;
  // Interrupts, raised on this process as the terminal or a shutdown
  // would: at one step of the copy, on entering a page, or just before
  // the cancel confirmation is asked (0: none).
  int signalAtStep = -1;
  int signalAtStepSig = SIGINT;
  std::string signalOnPage;
  int signalOnPageSig = SIGINT;
  int signalInCancel = 0;
  // The copy fails (error state and INSTALL_ERROR 1); a
  // "RevertInstallation" page undoes it unless revertFails.
  bool copyFails = false;
  // Asked before each step of the copy, as the engine's install run asks
  // its stop check; true ends the copy there as a failed one.
  std::function<bool()> stopCheck;
  bool revertFails = false;
  int copiedSteps = 0;
  int reverts = 0;
  SETTINGSTATE GetStateSettings() const override { return settings_; }
  bool uninstall = false;  // an uninstall run
  bool IsUninstall() const override { return uninstall; }

  // ---- exchange interface ----
  int GetAppName(char* buf, int size) override { return tutils_strcpy_n(buf, "Demo", size), 0; }
  // The comma drops the result of the copy, and 0 is returned.
  int GetAppFullVer(char* buf, int size) override { return tutils_strcpy_n(buf, "1.0.0", size), 0; }
  // For an unknown alias the result is empty and size is left untouched, so the caller sets it
  // beforehand.
  TUtils::PtrArray<unsigned char> GetAliasData(const char* alias, int& size) override {
    auto it = aliases.find(alias);
    if (it == aliases.end()) return TUtils::PtrArray<unsigned char>();
    TUtils::PtrArray<unsigned char> data;
    // One byte more than reported, for a closing zero: "abc" allocates 4 bytes and gives size 3.
    unsigned char* bytes = data.allocArray(static_cast<int>(it->second.size()) + 1);
    std::copy(it->second.begin(), it->second.end(), bytes);
    bytes[it->second.size()] = 0;
    size = static_cast<int>(it->second.size());
    return data;
  }
  std::map<std::string, std::string> aliases;
  std::string helpUrl;
  int helpCalls = 0;
  int GetInstallHelpURL(char* buf, int size) override {
    if (helpUrl.empty()) return -1;
    tutils_strcpy_n(buf, helpUrl.c_str(), size);
    return 0;
  }
  int EvHelp(InstallerUI*) override { return ++helpCalls, 0; }

  // The sub-dialog number is ignored, as GetCurSubDlg always gives -1. An index outside the list,
  // such as cur_ before the first page, gives null, and the item and count getters rely on that.
  const DLGINFO* GetDialogInfo(int dlg, int) const override {
    return dlg >= 0 && dlg < static_cast<int>(pages_.size()) ? pages_[dlg].get() : nullptr;
  }
  int GetDialogsCount() const override { return static_cast<int>(pages_.size()); }
  int GetCurDlg() const override { return cur_; }
  int GetCurSubDlg() const override { return -1; }
  const UICTRL* GetDlgItem(int dlg, int i, int sub) const override {
    const DLGINFO* d = GetDialogInfo(dlg, sub);
    return d != nullptr && i >= 0 && i < d->controls.Count() ? &d->controls[i] : nullptr;
  }
  int GetDlgItemCount(int dlg, int sub) const override {
    const DLGINFO* d = GetDialogInfo(dlg, sub);
    return d != nullptr ? d->controls.Count() : 0;
  }
  const BUTTONINFO* GetDlgButton(int dlg, int i, int sub) const override {
    const DLGINFO* d = GetDialogInfo(dlg, sub);
    return d != nullptr && i >= 0 && i < d->buttons.Count() ? &d->buttons[i] : nullptr;
  }
  int GetDlgButtonCount(int dlg, int sub) const override {
    const DLGINFO* d = GetDialogInfo(dlg, sub);
    return d != nullptr ? d->buttons.Count() : 0;
  }
  // Repeats the range check because GetDialogInfo gives a const page, while the caller gets a
  // field it may change.
  FIELDINFO* GetField(int dlg, int i, int) override {
    if (dlg < 0 || dlg >= static_cast<int>(pages_.size())) return nullptr;
    DLGINFO& d = *pages_[dlg];
    return i >= 0 && i < d.fields.Count() ? &d.fields[i] : nullptr;
  }
  int GetFieldCount(int dlg, int sub) const override {
    const DLGINFO* d = GetDialogInfo(dlg, sub);
    return d != nullptr ? d->fields.Count() : 0;
  }
  int GetStateCancel() const override { return cancel_; }
  int GetStateFinish() const override { return finish_; }
  int GetStateError() const override { return error_; }
  // Gives 0 as long as the latest attempt to leave a page was refused by refuseLeaving.
  int GetDialogConditionEval(InstallerUI*) override { return refusedLast_ ? 0 : 2; }
  // A null buf only asks whether the variable exists; for an unset one buf is not written.
  int GetVar(const char* name, char* buf, int size) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return -1;
    if (buf != nullptr) tutils_strcpy_n(buf, it->second.c_str(), size);
    return 0;
  }
  int SetVar(const char* name, const char* value) override {
    vars[name] = value;
    return 0;
  }
  // Text without "==" holds, which covers the empty condition. "A==1" splits into the name A and
  // the value 1, and an unset variable never matches, not even an empty value.
  int EvalCondition(const char* c) const override {
    std::string s(c);
    size_t eq = s.find("==");
    if (eq == std::string::npos) return 1;
    auto it = vars.find(s.substr(0, eq));
    return it != vars.end() && it->second == s.substr(eq + 2) ? 1 : 0;
  }
  void PerformButtonAction(InstallerUI* ui, const char* action) override {
    std::string a(action);
    if (a.rfind("Cancel", 0) == 0) {
      EvCancel(ui);
      return;
    }
    // Takes the name from between the brackets and the value from between the first and the last
    // quote, so [A]='x' sets A to x. With no quotes both searches give the same result and the
    // action is ignored.
    size_t open = a.find('['), close = a.find(']'), q1 = a.find('\''), q2 = a.rfind('\'');
    if (open != std::string::npos && close != std::string::npos && q1 != q2) {
      vars[a.substr(open + 1, close - open - 1)] = a.substr(q1 + 1, q2 - q1 - 1);
    }
  }
  void PerformButtonDlgShift(InstallerUI* ui, int shift) override {
    if (shift > 0) EvNext(ui, shift);
    // EvBack gets a positive count but moves one page whatever it is.
    if (shift < 0) EvBack(ui, -shift);
  }
  int EvCancel(InstallerUI* ui) override {
    // raise returns only after the handler has run, so ConfirmCancel already finds the signal
    // counted.
    if (signalInCancel != 0) raise(signalInCancel);
    if (ui->ConfirmCancel() != 0) cancel_ = 1;
    return 0;
  }
  // Enters a page and does its work before returning. The result is the number of further steps
  // EvNext has to take: 1 for an AutoNext page, otherwise 0.
  int EvSetDlg(int dlg, InstallerUI* ui) override {
    if (dlg < 0 || dlg >= static_cast<int>(pages_.size())) return -1;
    cur_ = dlg;
    DLGINFO& d = *pages_[dlg];
    visited.push_back(d.name);
    ui->ShowUIElements(dlg, -1, true);
    if (signalOnPage == d.name) raise(signalOnPageSig);
    const std::string name = d.name;
    const bool bracket = name == "CopyProgress" || name == "RevertInstallation";
    if (bracket) {
      // Set before UpdateValidation, because the console UI reads the state inside that call to
      // learn that an action begins; the matching 0 below ends it.
      settings_ = 1;
      ui->UpdateValidation(dlg, -1);
    }
    if (name == "RevertInstallation") {
      ++reverts;
      // A successful revert clears the error state left by the copy, but INSTALL_ERROR stays in
      // vars.
      error_ = revertFails ? 1 : 0;
    }
    if (name == "CopyProgress") {
      ui->ProgressStart();
      bool stopped = false;
      for (int i = 0; i <= progressSteps; ++i) {
        // Asked before the step's own signal is raised, so a signal at step 5 can stop the copy at
        // step 6 at the earliest, with copiedSteps at 6.
        if (stopCheck && stopCheck()) {
          stopped = true;
          break;
        }
        if (i == signalAtStep) raise(signalAtStepSig);
        ++copiedSteps;
        char file[64];
        std::snprintf(file, sizeof(file), "/opt/demo/file%03d", i);
        ui->SetDestination(file);
        ui->StartDecompress();
        ui->EndDecompress(file, i % 32 == 0);
        // Whole-number percentages: 3 steps give 0, 33, 66 and 100. With 0 steps the single pass
        // reports 100 and avoids a division by zero.
        ui->SetOverallProgress(progressSteps > 0 ? i * 100 / progressSteps : 100);
      }
      // Reached after a stopped copy too, so the progress line is closed before another page is
      // shown.
      ui->ProgressEnd();
      if (copyFails || stopped) {
        error_ = 1;
        vars["INSTALL_ERROR"] = "1";
      }
    }
    if (bracket) {
      settings_ = 0;
      ui->UpdateValidation(dlg, -1);
    }
    return (d.flags & DLG_AUTONEXT) != 0 ? 1 : 0;
  }
  int EvNext(InstallerUI* ui, int steps) override {
    // A finish page ends the run without moving on, and is checked before any refusal.
    if ((pages_[cur_]->flags & DLG_FINISH) != 0) {
      finish_ = 1;
      return 0;
    }
    // Noted on each attempt, so the first one that succeeds resets what GetDialogConditionEval
    // reports.
    refusedLast_ = refuseLeaving > 0;
    if (refuseLeaving > 0) {
      --refuseLeaving;
      return -1;
    }
    while (steps > 0) {
      // The search starts anew for each step, after the previous page has done its work, so a page
      // with the condition INSTALL_ERROR==1 is entered only once the copy has failed.
      int next = cur_ + 1;
      while (next < static_cast<int>(pages_.size()) && !EvalCondition(pages_[next]->condition)) ++next;
      // Running past the last page without a finish page ends the run as failed.
      if (next >= static_cast<int>(pages_.size())) {
        error_ = 1;
        finish_ = 1;
        return 0;
      }
      // From 1 step, an AutoNext page gives 1 - 1 + 1 = 1 and the loop goes on; an ordinary page
      // gives 0 and ends it.
      steps = steps - 1 + EvSetDlg(next, ui);
    }
    return 0;
  }
  int EvBack(InstallerUI* ui, int) override {
    if (cur_ == 0) {
      error_ = finish_ = 1;
      return 0;
    }
    // Conditions are not looked at and the result is dropped, so going back onto an AutoNext page
    // stays there.
    EvSetDlg(cur_ - 1, ui);
    return 0;
  }

 private:
  std::vector<std::unique_ptr<DLGINFO>> pages_;
  int cur_ = -1;
  bool refusedLast_ = false;
  // cancel_ and finish_ stay set for the life of the object; error_ can be cleared by a successful
  // revert.
  int cancel_ = 0, finish_ = 0, error_ = 0;
  // 1 while the copy or the revert runs, otherwise 0.
  SETTINGSTATE settings_ = 0;
};

#endif  // TOLVA_CONSOLE_TEST_ENGINE_H
