// The exchange interface: everything a front-end may ask of the installer
// engine. Every operation has a default body that reports nothing useful, so
// a partial engine (or a test double) only overrides what it supports.
//
// The order of the virtual slots is the binary interface between the engine
// and separately built front-ends: never reorder, insert or remove a slot.
// New operations go into Installer, after the slots of this class.
//
// Buffers are char* with a size in bytes; a text copied into one is cut to
// size - 1 characters and NUL-terminated.
#ifndef TOLVA_INSTALL_EXCHANGE_INFO_H
#define TOLVA_INSTALL_EXCHANGE_INFO_H

#include "DialogInfo.h"
#include "InstallerTheme.h"
#include "InstallerUI.h"
#include "ptr_array.h"

class InstallExchangeInfo {
 public:
  virtual ~InstallExchangeInfo() {}

  // 1-11: product description and paths; 0 on success, -1 on failure (the
  // uninstall paths return the expansion's result).
  virtual int GetAppName(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetAppMajorVer(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetAppFullVer(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetAppWebsite(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetAppSupportEmail(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetInstallLogFile(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetInstallBackupFile(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetUninstallCmd(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetUninstallXMLFile(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetTempFile(char* /*buf*/, int /*size*/) { return -1; }
  virtual int GetInstallHelpURL(char* /*buf*/, int /*size*/) { return -1; }
  // 12-13
  virtual bool GetPreviousInstall() const { return false; }
  virtual bool IsUninstall() const { return false; }
  // 14: the bytes of the last packed file carrying that alias, with a zero
  // byte after them; empty (size unchanged) when there is none.
  virtual TUtils::PtrArray<unsigned char> GetAliasData(const char* /*alias*/, int& /*size*/) {
    return TUtils::PtrArray<unsigned char>();
  }
  // 15: fills buf on success only; callers judge by buf.
  virtual int GetAliasDestination(const char* /*alias*/, char* /*buf*/, int /*size*/) {
    return -1;
  }
  // 16-20: the dialog model. Pointers stay valid until the engine is
  // destroyed; they are owned by the engine.
  virtual const DLGINFO* GetDialogInfo(int /*dlg*/, int /*subDlg*/) const { return nullptr; }
  virtual int GetDialogsCount() const { return 0; }
  virtual int GetDialogWidth(int /*dlg*/) const { return 0; }
  virtual int GetDialogHeight(int /*dlg*/) const { return 0; }
  virtual int GetSubDialogsCount(int /*dlg*/) const { return 0; }
  // 21-22: -1 before the wizard starts / no sub-dialog.
  virtual int GetCurDlg() const { return -1; }
  virtual int GetCurSubDlg() const { return -1; }
  // 23: bit mask of the parts of a page that depend on a variable.
  virtual int DialogNeedsUpdate(const char* /*var*/, int /*dlg*/, int /*subDlg*/) const { return 0; }
  // 24-31
  virtual const UICTRL* GetDlgItem(int /*dlg*/, int /*index*/, int /*subDlg*/) const { return nullptr; }
  virtual int GetDlgItemCount(int /*dlg*/, int /*subDlg*/) const { return 0; }
  virtual const BUTTONINFO* GetDlgButton(int /*dlg*/, int /*index*/, int /*subDlg*/) const {
    return nullptr;
  }
  virtual int GetDlgButtonCount(int /*dlg*/, int /*subDlg*/) const { return 0; }
  virtual FIELDINFO* GetField(int /*dlg*/, int /*index*/, int /*subDlg*/) { return nullptr; }
  virtual int GetTaskInfoCount(int /*dlg*/) const { return 0; }
  virtual const TASKINFO* GetTaskInfo(int /*dlg*/, int /*index*/) const { return nullptr; }
  virtual int GetFieldCount(int /*dlg*/, int /*subDlg*/) const { return 0; }
  // 32-34
  virtual int GetStateCancel() const { return 0; }
  virtual int GetStateFinish() const { return 0; }
  virtual int GetStateError() const { return 0; }
  // 35-36
  virtual int SetInstallerPath(const char* /*path*/) { return 1; }
  virtual int GetInstallerPath(char* /*buf*/, int /*size*/) const { return 1; }
  // 37: 1 true, 0 false, 2 when the page has no condition object.
  virtual int GetDialogConditionEval(InstallerUI* /*ui*/) { return 2; }
  // 38-39
  virtual int SetStateSettings(SETTINGSTATE /*state*/) { return -1; }
  virtual SETTINGSTATE GetStateSettings() const { return static_cast<SETTINGSTATE>(-1); }
  // 40-42: the variable store.
  virtual int GetVarDefaultValue(const char* /*name*/, char* /*buf*/, int /*size*/) const {
    return -1;
  }
  virtual int GetVar(const char* /*name*/, char* /*buf*/, int /*size*/) const { return -1; }
  virtual int SetVar(const char* /*name*/, const char* /*value*/) { return -1; }
  // 43: 1 true, 0 false, -1 malformed (callers count -1 as true).
  virtual int EvalCondition(const char* /*condition*/) const { return 0; }
  // 44-54: navigation.
  virtual void PerformButtonAction(InstallerUI* /*ui*/, const char* /*action*/) {}
  virtual void PerformButtonDlgShift(InstallerUI* /*ui*/, int /*shift*/) {}
  virtual int EvHelp(InstallerUI* /*ui*/) { return 0; }
  virtual int EvBack(InstallerUI* /*ui*/, int /*steps*/) { return -1; }
  virtual int EvNext(InstallerUI* /*ui*/, int /*steps*/) { return -1; }
  virtual int EvCancel(InstallerUI* /*ui*/) { return 0; }
  virtual int EvSetDlg(int /*dlg*/, InstallerUI* /*ui*/) { return 0; }
  virtual int EvSetSubDlg(int /*dlg*/, int /*subDlg*/, InstallerUI* /*ui*/) { return 0; }
  virtual void evaluateTriggers(TRIGGER_EVALUATION /*when*/, int /*dlg*/, int /*subDlg*/) {}
  virtual int UpdateTaskList(InstallerUI* /*ui*/) { return 0; }
  virtual int UpdateTaskListItem(InstallerUI* /*ui*/, int /*dlg*/, int /*subDlg*/,
                                 TASKSTATUS /*status*/) {
    return 0;
  }
  // 55-57: the colour theme; kColourUnset (the 32-bit -1) means unset,
  // the same value the engine's own theme uses.
  virtual bool CustomThemedGUI() const { return false; }
  virtual THEMECOLOURVALUE GetThemeColour(THEMECOLOUR /*which*/) const { return kColourUnset; }
  virtual DLGCOLOURS GetDlgColour(int /*dlg*/, int /*subDlg*/) const {
    DLGCOLOURS colours;
    colours.background = kColourUnset;
    colours.foreground = kColourUnset;
    return colours;
  }
};

#endif  // TOLVA_INSTALL_EXCHANGE_INFO_H
