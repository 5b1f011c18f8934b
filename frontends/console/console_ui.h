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
#include "console_io.h"
#include "wizard_flow.h"

class ConsoleUI : public WizardUI {
 public:
  // Narrower terminals cannot show a page readably.
  static constexpr int kMinWidth = 40;

  ConsoleUI(InstallExchangeInfo& engine, ConsoleIO& io, bool automatic, bool ignoreErrors);

  // Test seam: the first time an engine action reports progress of at
  // least percent, the program sends itself sig, as a user's Ctrl-C or a
  // shutdown would at that moment; with a negative percent, as soon as
  // the wizard starts. 0 for none.
  void SetSignalAtProgress(int sig, int percent) {
    testSignal_ = sig;
    testSignalAt_ = percent;
  }
  // Where diagnostics go (standard error by default).
  void SetErrorStream(std::FILE* err) { err_ = err; }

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
  void SetTask(const char* name, const char* label, TASKSTATUS status) override;
  void ShowHelp(const char* url) override;

 private:
  struct Task {
    std::string name;
    std::string label;
    TASKSTATUS status;
  };
  struct Toggle {
    FIELDINFO* field;    // null for an entry of the install-type list
    std::string choice;  // radio buttons, install types: the value this entry selects
  };

  void diag(const std::string& text) override;
  void printTasks(int dlg);
  void printMessageLine(const std::string& line);

  // One round of the interactive loop on the current page.
  void interact();
  bool askTextFields(int dlg, int sub);
  void collectToggles(int dlg, int sub, std::vector<Toggle>* toggles);
  void printToggles(const std::vector<Toggle>& toggles);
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
  bool stopWanted() const override { return pendingInterrupt(); }
  void acknowledgeInterrupts();
  // Prints the notice of an interrupt kept during an action, once.
  void noticeInterrupt();
  void say(const std::string& text);

  ConsoleIO& io_;
  ProgressLine progress_;
  std::FILE* err_ = stderr;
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
};

#endif  // TOLVA_CONSOLE_UI_H
