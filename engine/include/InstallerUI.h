// The callback interface a front-end implements. The engine holds a pointer
// to it and calls back on its own thread. The order of the virtual slots is
// the binary interface between the engine and separately built front-ends:
// never reorder, insert or remove a slot.
#ifndef TOLVA_INSTALLER_UI_H
#define TOLVA_INSTALLER_UI_H

// The state of one line of a page's task list.
enum TASKSTATUS {
  TASK_UNREACHED = 0,
  TASK_CURRENT = 1,
  TASK_FINISHED = 2,
  TASK_FINISHED_ERRORS = 3,
  TASK_INACTIVE = 4
};

class InstallerUI {
 public:
  virtual ~InstallerUI() {}

  // Runs the whole wizard; nonzero means the run ended with errors.
  virtual int StartUI() = 0;
  virtual void EndUI() {}
  virtual void SetDlg(int /*dlg*/) {}
  virtual void SetSubDlg(int /*dlg*/, int /*subDlg*/) {}
  virtual void UpdateValidation(int /*dlg*/, int /*subDlg*/) {}
  virtual void UpdateSubDlg(int /*dlg*/, int /*subDlg*/) {}
  virtual void UpdateDlgFields(int /*dlg*/, int /*subDlg*/) {}
  virtual void UpdateDlgCtrls(int /*dlg*/, int /*subDlg*/) {}
  virtual void ShowUIElements(int /*dlg*/, int /*subDlg*/, bool /*show*/) {}
  virtual void NBeginDialog(int /*dlg*/) {}
  virtual void NBeginSubDialog(int /*dlg*/, int /*subDlg*/) {}
  virtual void NEndDialog(int /*dlg*/) {}
  virtual void NEndSubDialog(int /*dlg*/, int /*subDlg*/) {}
  virtual void ClearTasks() {}
  virtual void ClearSubCtrls() {}
  virtual void RetainSubCtrl(const char* /*ctrlName*/) {}
  // Nonzero when the user confirms cancelling.
  virtual int ConfirmCancel() { return 0; }
  // buttons: a bit mask of the page buttons to enable (1 back, 2 next,
  // 4 cancel, 8 help).
  virtual void EnableButtons(int /*buttons*/) {}
  virtual void Idle() const {}
  virtual void SetOverallProgress(int /*percent*/) {}
  virtual void SetCurrentProgress(int /*percent*/) {}
  virtual void SetDestination(const char* /*text*/) {}
  virtual void StartDecompress() {}
  // Adds line to the message list; refresh asks for a repaint. A null line
  // only repaints.
  virtual void EndDecompress(const char* /*line*/, bool /*refresh*/) {}
  virtual void ClearList() {}
  virtual int MessageBox(const char* /*text*/, int /*type*/) { return 0; }
  virtual void ProgressStart() {}
  virtual void ProgressEnd() {}
  virtual int IsGUIInstaller() { return 0; }
  virtual int IgnoreErrors() { return 0; }
  virtual void SetTask(const char* /*name*/, const char* /*label*/, TASKSTATUS /*status*/) {}
  // url: the help page to show; the engine may pass null for "no page".
  virtual void ShowHelp(const char* /*url*/) {}
};

#endif  // TOLVA_INSTALLER_UI_H
