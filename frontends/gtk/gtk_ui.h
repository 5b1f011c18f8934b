// GtkUI: the InstallerUI of tolva-gtk. One window whose size comes from
// the dialog model; each page the engine shows is drawn from its records
// (title, texts, the licence in a scrolled view, fields bound to their
// variables, check boxes, radio groups, the task list, the progress bar
// with the current file, the message list) with its buttons by label and
// mnemonic, and styled by the template's colour theme. The flow through
// the engine is WizardUI's; this class only draws and reports what the
// user did.
//
// Engine actions run inside a button's handler; the progress and list
// callbacks let GTK handle its events meanwhile, so the window repaints
// and Cancel answers. A cancel confirmed while an action runs is acted on
// once the action has ended, as the console does with an interrupt: during
// the copy the current file is finished, then the run is undone.
//
// gtk_init must have succeeded before StartUI. The engine outlives the UI.
#ifndef TOLVA_GTK_UI_H
#define TOLVA_GTK_UI_H

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "wizard_flow.h"

class GtkUI : public WizardUI {
 public:
  GtkUI(InstallExchangeInfo& engine, bool ignoreErrors);
  ~GtkUI() override;
  GtkUI(const GtkUI&) = delete;
  GtkUI& operator=(const GtkUI&) = delete;

  int StartUI() override;
  void EndUI() override;
  void UpdateValidation(int dlg, int subDlg) override;
  // The engine changed variables the page shows: conditions, fields and
  // the task list are read again (the page is drawn anew only when the
  // engine shows another one).
  void UpdateSubDlg(int dlg, int subDlg) override { refreshPage(dlg, subDlg); }
  void UpdateDlgFields(int dlg, int subDlg) override { refreshPage(dlg, subDlg); }
  void UpdateDlgCtrls(int dlg, int subDlg) override { refreshPage(dlg, subDlg); }
  void ShowUIElements(int dlg, int subDlg, bool show) override;
  void ClearTasks() override;
  int ConfirmCancel() override;
  void EnableButtons(int buttons) override;
  void Idle() const override;
  void SetOverallProgress(int percent) override;
  void SetCurrentProgress(int percent) override;
  void SetDestination(const char* text) override;
  void EndDecompress(const char* line, bool refresh) override;
  void ClearList() override;
  int MessageBox(const char* text, int type) override;
  void ProgressStart() override;
  void ProgressEnd() override;
  int IsGUIInstaller() override { return 1; }
  void SetTask(const char* name, const char* label, TASKSTATUS status) override;
  void ShowHelp(const char* url) override;

 protected:
  void diag(const std::string& text) override;
  // A cancel confirmed during the install run's copy ends it after the
  // current file, and the run is undone.
  bool stopWanted() const override { return cancelPending_; }

 private:
  struct Task {
    std::string name;
    std::string label;
    TASKSTATUS status;
  };
  // A widget whose visibility or sensitivity follows a condition.
  struct Conditional {
    GtkWidget* widget;
    std::string condition;  // shown while it holds
    std::string enable;     // sensitive while it holds
  };
  struct ButtonSlot {
    GtkUI* ui;
    const BUTTONINFO* info;
  };
  struct FieldSlot {
    GtkUI* ui;
    FIELDINFO* field;    // null for a button of the install-type list
    std::string choice;  // radio buttons, install types: the value this one selects
    GtkWidget* entry;    // text fields: the entry
  };

  void buildWindow();
  void buildPage(int dlg, int sub);
  void addControl(GtkWidget* box, int dlg, int sub, const UICTRL& c);
  void addField(GtkWidget* box, FIELDINFO* f);
  void addInstallTypes(GtkWidget* box);
  void addButtons(int dlg, int sub);
  void addTaskList(GtkWidget* box, int dlg);
  void redrawTasks();
  GtkWidget* messageList(GtkWidget* box);
  void applyTheme(int dlg, int sub);
  // Re-reads the conditions of the page's elements after a variable changed.
  void refreshConditions(const char* variable);
  void refreshPage(int dlg, int sub);
  void focusFirst();
  bool fieldFocused() const;
  void setBusy(bool busy);
  void pump() const;

  void onButton(const BUTTONINFO& b);
  // Cancel or the window's close box: asks now, or while an action runs
  // asks and keeps the answer for when it has ended.
  void onClose();
  bool askCancel();
  void cancelAfterAction();
  // The install run's copy is the action running now.
  bool copying() const { return actionRunning_ && actionPage_ == "CopyProgress" && !engine_.IsUninstall(); }
  void showHelp();
  void holdIfAsked(int percent);
  // The folder fields' values are full paths; false (with a message) when
  // one is not.
  bool fieldsValid();
  void setFieldValue(FieldSlot* slot, const std::string& value);

  static void buttonClicked(GtkButton*, gpointer slot);
  static gboolean runPress(gpointer pending);
  static gboolean closeLater(gpointer ui);
  static void checkToggled(GtkToggleButton*, gpointer slot);
  static void radioToggled(GtkToggleButton*, gpointer slot);
  static void installTypeToggled(GtkToggleButton*, gpointer slot);
  static void entryChanged(GtkEditable*, gpointer slot);
  static void browseClicked(GtkButton*, gpointer slot);
  static gboolean windowDeleted(GtkWidget*, GdkEvent*, gpointer ui);
  static gboolean pollCondition(gpointer ui);

  GtkWidget* window_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* page_ = nullptr;
  GtkWidget* buttons_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* destination_ = nullptr;
  GtkWidget* tasksBox_ = nullptr;
  GtkListStore* messages_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  guint pollTimer_ = 0;
  int tasksDlg_ = -1;
  std::vector<Conditional> conditionals_;
  std::vector<GtkWidget*> listViews_;  // the page's views of the message list
  std::vector<ButtonSlot*> buttonSlots_;
  std::vector<FieldSlot*> fieldSlots_;
  std::vector<std::pair<GtkWidget*, const BUTTONINFO*>> pageButtons_;
  std::vector<Task> tasks_;
  BUTTONINFO fallback_[3];
  bool busy_ = false;           // a button's handler is running
  bool inAction_ = false;       // between the two UpdateValidation calls
  bool cancelPending_ = false;  // confirmed during an action
  bool cancelWithoutAsking_ = false;
  bool closed_ = false;
  int holdAt_ = -1;         // TOLVA_GTK_HOLD_AT: see holdIfAsked
  bool answered_ = false;
  bool updatingFields_ = false;  // entries being set from the engine
};

#endif  // TOLVA_GTK_UI_H
