// WizardUI: what every front-end's wizard shares, whatever it draws on.
// It owns the flow through the engine: the checks before the first page,
// entering that page, what a pressed button does (its action, then its
// page shift), the unattended step, and how a finished run is judged
// (the outcome a front-end's main turns into its exit status). A
// front-end derives from it, draws the pages the engine shows and decides
// when to call these.
//
// The engine outlives the UI object's use of it.
#ifndef TOLVA_WIZARD_FLOW_H
#define TOLVA_WIZARD_FLOW_H

#include <functional>
#include <string>
#include <vector>

#include "InstallExchangeInfo.h"
#include "InstallerUI.h"

class WizardUI : public InstallerUI {
 public:
  // How the wizard ended; the front-end's main turns it into the exit
  // status (RunFrontend, frontend_run.h).
  enum class Outcome { kNotStarted, kDone, kFailed, kCancelled, kUsage, kCannotStart };

  // Texts longer than this do not fit the engine's value buffers.
  static constexpr size_t kMaxValueLength = 519;
  // A loop that never reaches a last page is a template fault; stop it
  // rather than spin.
  static constexpr int kMaxSteps = 10000;

  WizardUI(InstallExchangeInfo& engine, bool automatic, bool ignoreErrors);

  // Variables whose value "1" at the end marks the run as failed (the
  // template's InstallError / UninstallError control variables).
  void SetErrorVariables(std::vector<std::string> names) { errorVars_ = std::move(names); }
  // The same names, asked for when the outcome is decided: the template
  // that names them is only read once the wizard runs.
  void SetErrorVariableSource(std::function<std::vector<std::string>()> source) {
    errorVarSource_ = std::move(source);
  }
  // Undoes an install run that was stopped, when the template has no page
  // that reverts it; returns 0 when everything was undone.
  void SetRevertAction(std::function<int()> revert) { revert_ = std::move(revert); }
  // For the engine's install run, before each file: true once the user
  // asked to stop during the copy (stopWanted), so the run ends after the
  // current file and is undone.
  bool StopRequested();
  // Whether a stop asked for now still ends the install run's copy (the
  // engine's answer: it is still copying files). None: while the copy
  // runs it does.
  void SetCopyStoppable(std::function<bool()> check) { copyStoppable_ = std::move(check); }
  // The run was stopped or interrupted during the copy and then undone
  // completely: the system is as it was.
  bool Reverted() const {
    return (copyStopped_ || copyInterrupted_) && revertRan_ && revertOk_;
  }
  // Runs first inside StartUI; a non-empty result is a usage error that
  // ends the run before the first page.
  void SetStartCheck(std::function<std::string()> check) { startCheck_ = std::move(check); }

  // The install types the template declares (its InstallType elements).
  struct InstallType {
    std::string name;
    std::string description;
    bool isDefault = false;
  };
  // The variable that holds the chosen type's name, for the template's
  // conditions.
  static constexpr const char* kInstallTypeVariable = "INSTALL_TYPE";
  // Where the types come from; asked once the template is read (at the
  // start of StartUI). None, or an empty list: no list, no variable.
  void SetInstallTypeSource(std::function<std::vector<InstallType>()> source) {
    installTypeSource_ = std::move(source);
  }
  // The template's install types in its order; empty in an uninstall.
  const std::vector<InstallType>& InstallTypes() const { return installTypes_; }
  // The type to preselect: the one marked default, else the first.
  static const InstallType* DefaultInstallType(const std::vector<InstallType>& types);

  Outcome GetOutcome() const { return outcome_; }
  // Every line the engine put into the message list, in order.
  const std::vector<std::string>& Messages() const { return allMessages_; }

  int IgnoreErrors() override { return ignoreErrors_ ? 1 : 0; }
  // Around each engine action: notes which one runs and how it ended
  // (trackAction). A front-end that overrides it calls this one too.
  void UpdateValidation(int dlg, int subDlg) override { trackAction(dlg, subDlg); }

  // "LicenceAgreement" -> "Licence Agreement": page names are tag names.
  static std::string PageTitle(const char* name);
  // The heading of a page as its template gives it: the text of its Text
  // control named "Caption" (whose condition holds); for a sub-dialog
  // without one, the label its task item shows; else the element name in
  // words (PageTitle). References to variables are expanded.
  std::string PageHeading(int dlg, int subDlg) const;
  // Whether c is a page's caption, shown as its heading rather than in
  // its body.
  static bool IsCaption(const UICTRL& c);
  // "&Next" -> "Next"; key is the letter after '&' (or the first letter),
  // lower case.
  static std::string ButtonLabel(const char* label, char* key);
  // "&Next" -> "_Next" for a toolkit whose mnemonics are underscores: a
  // literal "_" is doubled, "&&" is a literal "&".
  static std::string MnemonicLabel(const char* label);
  // text with every "[NAME]" the engine knows replaced by its value.
  std::string ExpandReferences(const std::string& text) const;

 protected:
  // Reports a problem of the run to the user (standard error, a dialog).
  virtual void diag(const std::string& text) = 0;

  // The checks before the first page (the start check, a template with
  // pages). False when the run ends here; the outcome is then set.
  bool checkStart();
  // Enters the first page the engine names (or page 0) and, for a page
  // that asks for it, goes on at once. Sets the failure state when the
  // engine refuses.
  void enterFirstPage();
  // True while the wizard has pages to go through.
  bool running() const;
  // Presses b: its action first (a Customize button sets the variable the
  // next page's condition tests before the shift looks at it), then its
  // page shift. True when the page changed.
  bool pressButton(const BUTTONINFO& b);
  // Next on the current page as -auto answers it. False when the page
  // cannot be left (the failure state is then set and reported).
  bool stepUnattended();
  // Says why the current page refused to be left.
  void leaveRefused();
  // Whether the page shows the install-type list: the first page the
  // wizard enters that has input fields and no licence text (latched, so
  // the list stays on that page when the user comes back to it).
  bool showsInstallTypes(int dlg, int subDlg);
  // The chosen type's name (the variable's value).
  std::string chosenInstallType() const { return var(kInstallTypeVariable); }
  void chooseInstallType(const std::string& name);
  // Reads the template's install types and makes sure the variable names
  // one of them (checkStart).
  void loadInstallTypes();
  // Sets the outcome from the engine's state; cancelled also counts a
  // cancel the front-end decided by itself (a closed input). A cancel
  // once the work is done ends a complete run; one that leaves something
  // changed is a failure.
  void decideOutcome(bool cancelled);
  // Whether the user asked to stop while an engine action runs (an
  // interrupt, a Cancel button); the copy then ends early.
  virtual bool stopWanted() const { return false; }
  // While the install run's copy runs: whether a stop confirmed now is
  // still honoured, so the run ends early and is undone; false once every
  // file is copied, when the run goes on to its end.
  bool copyStillStoppable() const;
  // The user confirmed a stop after being told the run would be undone:
  // it is, even should the copy end before it asks again.
  void promiseStop() { stopPromised_ = true; }
  // Notes which engine action starts or ended and how (UpdateValidation).
  void trackAction(int dlg, int subDlg);
  // The copy (or the uninstall) ran to its end without errors.
  bool workDone() const { return copyDone_; }
  bool failedByVariables() const;

  bool holds(const char* condition) const;
  std::string var(const char* name) const;
  const DLGINFO* currentPage() const;

  InstallExchangeInfo& engine_;
  bool automatic_;
  bool ignoreErrors_;
  std::vector<std::string> errorVars_;
  std::function<std::vector<std::string>()> errorVarSource_;
  std::function<int()> revert_;
  // The engine action running between the two UpdateValidation calls.
  std::string actionPage_;
  bool actionRunning_ = false;
  bool copyDone_ = false;
  bool copyStopped_ = false;      // the copy ended early on request
  bool copyInterrupted_ = false;  // a stop was asked for while it ran
  bool copyFailed_ = false;
  bool stopPromised_ = false;
  std::function<bool()> copyStoppable_;
  bool revertRan_ = false;
  bool revertOk_ = false;
  bool previousRemoved_ = false;  // an earlier installation was removed
  std::function<std::string()> startCheck_;
  std::function<std::vector<InstallType>()> installTypeSource_;
  std::vector<InstallType> installTypes_;
  int installTypesDlg_ = -1, installTypesSub_ = -1;  // the page showing them
  bool installTypesPlaced_ = false;
  Outcome outcome_ = Outcome::kNotStarted;
  bool navigationFailed_ = false;
  std::vector<std::string> allMessages_;
};

#endif  // TOLVA_WIZARD_FLOW_H
