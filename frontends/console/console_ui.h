// ConsoleUI: the InstallerUI of tolva-console. It draws the engine's pages
// as text (title, wrapped texts, paged licences, fields with their current
// values, check boxes and radio choices as numbered toggles, the task list,
// buttons by label and key), draws the progress line during the copy and
// prints the message list, and runs the wizard loop inside StartUI: on a
// terminal it asks, with -auto it answers Next on every page.
//
// The engine outlives the UI object's use of it; the ConsoleIO belongs to
// the caller.
#ifndef TOLVA_CONSOLE_UI_H
#define TOLVA_CONSOLE_UI_H

#include <functional>
#include <string>
#include <vector>

#include "InstallExchangeInfo.h"
#include "InstallerUI.h"
#include "console_io.h"

class ConsoleUI : public InstallerUI {
 public:
  // How the wizard ended; main turns it into the exit status.
  enum class Outcome { kNotStarted, kDone, kFailed, kCancelled, kUsage, kCannotStart };

  // Texts longer than this do not fit the engine's value buffers.
  static constexpr size_t kMaxValueLength = 519;
  // Narrower terminals cannot show a page readably.
  static constexpr int kMinWidth = 40;

  ConsoleUI(InstallExchangeInfo& engine, ConsoleIO& io, bool automatic, bool ignoreErrors);

  // Variables whose value "1" at the end marks the run as failed (the
  // template's InstallError / UninstallError control variables).
  void SetErrorVariables(std::vector<std::string> names) { errorVars_ = std::move(names); }
  // The same names, asked for when the outcome is decided: the template
  // that names them is only read once the wizard runs.
  void SetErrorVariableSource(std::function<std::vector<std::string>()> source) {
    errorVarSource_ = std::move(source);
  }
  // Undoes an install run that stopped early when the template has no
  // page that reverts it; returns 0 when everything was undone.
  void SetRevertAction(std::function<int()> revert) { revert_ = std::move(revert); }
  // For the engine's install run, before each file: true once an interrupt
  // came during the copy, so the run ends after the current file and is
  // undone.
  bool StopRequested();
  // The run was interrupted during the copy and then undone completely.
  bool Reverted() const { return (copyStopped_ || copyInterrupted_) && revertRan_ && revertOk_; }
  // Runs first inside StartUI; a non-empty result is a usage error that
  // ends the run before the first page.
  void SetStartCheck(std::function<std::string()> check) { startCheck_ = std::move(check); }
  // Test seam: the first time an engine action reports progress of at
  // least percent, the program sends itself sig, as a user's Ctrl-C or a
  // shutdown would at that moment. 0 for none.
  void SetSignalAtProgress(int sig, int percent) {
    testSignal_ = sig;
    testSignalAt_ = percent;
  }
  // Where diagnostics go (standard error by default).
  void SetErrorStream(std::FILE* err) { err_ = err; }

  Outcome GetOutcome() const { return outcome_; }
  // Every line the engine put into the message list, in order.
  const std::vector<std::string>& Messages() const { return allMessages_; }

  int StartUI() override;
  void EndUI() override;
  // Around each engine action: an interrupt that arrives inside the
  // bracket is kept until the action has ended.
  void UpdateValidation(int dlg, int subDlg) override;
  void ShowUIElements(int dlg, int subDlg, bool show) override;
  int ConfirmCancel() override;
  void SetOverallProgress(int percent) override;
  void SetDestination(const char* text) override;
  void EndDecompress(const char* line, bool refresh) override;
  void ClearList() override;
  int MessageBox(const char* text, int type) override;
  void ProgressStart() override;
  void ProgressEnd() override;
  int IsGUIInstaller() override { return 0; }
  int IgnoreErrors() override { return ignoreErrors_ ? 1 : 0; }
  void SetTask(const char* name, const char* label, TASKSTATUS status) override;
  void ShowHelp(const char* url) override;

  // "LicenceAgreement" -> "Licence Agreement": page names are tag names.
  static std::string PageTitle(const char* name);
  // "&Next" -> "Next"; key is the letter after '&' (or the first letter),
  // lower case.
  static std::string ButtonLabel(const char* label, char* key);
  // text with every "[NAME]" the engine knows replaced by its value.
  std::string ExpandReferences(const std::string& text) const;

 private:
  struct Task {
    std::string name;
    std::string label;
    TASKSTATUS status;
  };
  struct Toggle {
    FIELDINFO* field;
    std::string choice;  // radio buttons: the value this entry selects
  };

  bool holds(const char* condition) const;
  std::string var(const char* name) const;
  const DLGINFO* currentPage() const;
  void printTasks(int dlg);
  void printMessageLine(const std::string& line);
  void diag(const std::string& text);

  // One round of the interactive loop on the current page.
  void interact();
  bool askTextFields(int dlg, int sub);
  void collectToggles(int dlg, int sub, std::vector<Toggle>* toggles);
  void printToggles(const std::vector<Toggle>& toggles);
  bool pressButton(const BUTTONINFO& button);
  // The label of the page's button that answer (a key, a label, or Enter
  // for the default) names but whose condition hides it; "" when none.
  std::string hiddenButton(int dlg, int sub, const std::string& answer) const;
  // A Help button: the help address, and a browser when there is a display.
  void showHelp();
  void inputClosed();
  // A read at a prompt gave up: the input closed, or an interrupt came.
  void readFailed();
  // An interrupt at a prompt: the wizard's cancel handling, which asks
  // (a second interrupt answers yes).
  void interruptedAtPrompt();
  // An interrupt kept through an action: cancel without asking.
  void cancelAfterInterrupt();
  bool pendingInterrupt() const;
  void acknowledgeInterrupts();
  // Prints the notice of an interrupt kept during an action, once.
  void noticeInterrupt();
  void say(const std::string& text);
  void leaveRefused();
  void decideOutcome();
  bool failedByVariables() const;

  InstallExchangeInfo& engine_;
  ConsoleIO& io_;
  ProgressLine progress_;
  bool automatic_;
  bool ignoreErrors_;
  std::FILE* err_ = stderr;
  std::vector<std::string> errorVars_;
  std::function<std::vector<std::string>()> errorVarSource_;
  std::function<int()> revert_;
  // The engine action running between the two UpdateValidation calls.
  std::string actionPage_;
  bool copyDone_ = false;     // the copy (or the uninstall) ran to its end, without errors
  bool copyStopped_ = false;  // the copy ended early on an interrupt
  bool copyInterrupted_ = false;  // an interrupt came while it ran
  bool copyFailed_ = false;
  bool revertRan_ = false;
  bool revertOk_ = false;
  bool changed_ = false;      // an earlier installation was removed
  std::function<std::string()> startCheck_;
  Outcome outcome_ = Outcome::kNotStarted;
  bool navigationFailed_ = false;
  bool closedCancel_ = false;
  // Interrupts (console_signals.h) already acted on.
  unsigned long seenSignals_ = 0;
  bool inAction_ = false;          // between the two UpdateValidation calls
  bool interruptedAction_ = false; // an interrupt came during an action
  bool noticeShown_ = false;
  bool cancelWithoutAsking_ = false;
  int testSignal_ = 0;
  int testSignalAt_ = 0;
  std::vector<Task> tasks_;
  std::vector<std::string> allMessages_;
};

#endif  // TOLVA_CONSOLE_UI_H
