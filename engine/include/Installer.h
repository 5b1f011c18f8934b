// Installer: the engine object. It implements the exchange interface, owns
// everything a run needs (payload, packed-file table, template document,
// file lists, dialog model, variables, theme, action-log console) and adds
// the engine's own operations. The operations that touch the operating
// system are virtual and supplied by LinuxInstaller.
//
// Slot order of the added virtual operations (after those of
// InstallExchangeInfo) is part of the binary interface: append only.
//
// Ownership: the log console given with SetLogConsole/RunInstallerUI and a
// collector given to InitErrorLog belong to the caller and must outlive the
// engine's use of them. Everything else is released by the destructor.
#ifndef TOLVA_INSTALLER_H
#define TOLVA_INSTALLER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DialogInfo.h"
#include "FileSets.h"
#include "InstallExchangeInfo.h"
#include "InstallerTheme.h"
#include "InstallerUI.h"
#include "char_string.h"
#include "errors.h"
#include "file_system.h"
#include "hash_map.h"
#include "packed_file_info.h"
#include "pconsole.h"
#include "plist.h"
#include "ptr_array.h"
#include "pxml.h"
#include "table.h"

class BackupFile;
struct InstallRunState;  // install run: what one DoInstall knows so far
struct PlannedEntry;     // install run: one file entry of a write-ahead batch
struct RunRecord;        // records/run_journal.h
namespace RunJournal {
class Lock;
class LeftoverNotes;
}
class LogCollector;
class PayloadArchive;

// Values passed to the platform operations.
enum EnvAction { ENV_REPLACE = 1, ENV_APPEND = 2, ENV_INSERT = 3 };
enum INIAction { INI_ADD = 1 };
enum ModifyFileAction { MODIFY_ADDAFTER = 1 };
enum ShortcutType {
  SHORTCUT_SYMLINK = 1,
  SHORTCUT_FILE = 2,
  SHORTCUT_URL = 3,
  SHORTCUT_UNINSTALL = 4
};
struct FirewallPort {
  long number;
  char name[512];
  unsigned char protocols;  // bit 0 TCP, bit 1 UDP
};

// Run flags of runProgram.
enum RunProgramFlags {
  RUN_DOCUMENT = 1,
  RUN_WAIT = 2,
  RUN_AS_ROOT = 4,
  RUN_ASYNC = 8,
  RUN_PROGRESS = 16,
  RUN_NO_ERROR_OUTPUT = 32
};

// One template variable.
struct VARINFO {
  char name[1024];
  char value[520];
  char expression[520];
  char defaultValue[520];
  bool recalculate;
};

// Condition expressions after variable expansion: clause and operand
// parsing. Stateless; positions are indexes into the text, which must be
// NUL-terminated.
class ConditionParser {
 public:
  // One clause at pos (advanced): 1, 0, or -1 when malformed.
  static int compare_clause(const char* text, int& pos);
  // One operand at pos (advanced). Quoted strings go into buf (cut to
  // size - 1) and give -2; numbers give their value; a parenthesised
  // expression gives 1 or 0; anything else -1.
  static int getString(const char* text, int& pos, char* buf, int size);
  // An expression (groups joined by ';', clauses by ','): 1, 0 or -1.
  static int expression(const char* text, int& pos);
};

class Installer : public InstallExchangeInfo {
 public:
  // A variable name with the places it is left out of (bit 0: the action
  // log's variables block, bit 1: the configuration file).
  struct ExcludedVars {
    TUtils::CharString name;
    uint32_t mask;
  };
  // A file saved before a previous installation was removed, and where
  // the copy lives until the run ends.
  struct TempBackup {
    TUtils::CharString path;  // the previous installation's own archive
    TUtils::CharString copy;  // where it is kept while the run lasts
  };

  Installer();
  ~Installer() override;
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // ---- exchange interface (slot order) ----
  int GetAppName(char* buf, int size) override;
  int GetAppMajorVer(char* buf, int size) override;
  int GetAppFullVer(char* buf, int size) override;
  int GetAppWebsite(char* buf, int size) override;
  int GetAppSupportEmail(char* buf, int size) override;
  int GetInstallLogFile(char* buf, int size) override;
  int GetInstallBackupFile(char* buf, int size) override;
  int GetUninstallCmd(char* buf, int size) override;
  int GetUninstallXMLFile(char* buf, int size) override;
  // GetTempFile: the interface default; LinuxInstaller creates the file.
  int GetInstallHelpURL(char* buf, int size) override;
  bool GetPreviousInstall() const override;
  bool IsUninstall() const override;
  TUtils::PtrArray<unsigned char> GetAliasData(const char* alias, int& size) override;
  int GetAliasDestination(const char* alias, char* buf, int size) override;
  const DLGINFO* GetDialogInfo(int dlg, int subDlg) const override;
  int GetDialogsCount() const override;
  int GetDialogWidth(int dlg) const override;
  int GetDialogHeight(int dlg) const override;
  int GetSubDialogsCount(int dlg) const override;
  int GetCurDlg() const override;
  int GetCurSubDlg() const override;
  int DialogNeedsUpdate(const char* var, int dlg, int subDlg) const override;
  const UICTRL* GetDlgItem(int dlg, int index, int subDlg) const override;
  int GetDlgItemCount(int dlg, int subDlg) const override;
  const BUTTONINFO* GetDlgButton(int dlg, int index, int subDlg) const override;
  int GetDlgButtonCount(int dlg, int subDlg) const override;
  FIELDINFO* GetField(int dlg, int index, int subDlg) override;
  int GetTaskInfoCount(int dlg) const override;
  const TASKINFO* GetTaskInfo(int dlg, int index) const override;
  int GetFieldCount(int dlg, int subDlg) const override;
  int GetStateCancel() const override;
  int GetStateFinish() const override;
  int GetStateError() const override;
  int SetInstallerPath(const char* path) override;
  int GetInstallerPath(char* buf, int size) const override;
  int GetDialogConditionEval(InstallerUI* ui) override;
  int SetStateSettings(SETTINGSTATE state) override;
  SETTINGSTATE GetStateSettings() const override;
  int GetVarDefaultValue(const char* name, char* buf, int size) const override;
  int GetVar(const char* name, char* buf, int size) const override;
  int SetVar(const char* name, const char* value) override;
  int EvalCondition(const char* condition) const override;
  void PerformButtonAction(InstallerUI* ui, const char* action) override;
  void PerformButtonDlgShift(InstallerUI* ui, int shift) override;
  int EvHelp(InstallerUI* ui) override;
  int EvBack(InstallerUI* ui, int steps) override;
  int EvNext(InstallerUI* ui, int steps) override;
  int EvCancel(InstallerUI* ui) override;
  int EvSetDlg(int dlg, InstallerUI* ui) override;
  int EvSetSubDlg(int dlg, int subDlg, InstallerUI* ui) override;
  void evaluateTriggers(TRIGGER_EVALUATION when, int dlg, int subDlg) override;
  int UpdateTaskList(InstallerUI* ui) override;
  int UpdateTaskListItem(InstallerUI* ui, int dlg, int subDlg, TASKSTATUS status) override;
  bool CustomThemedGUI() const override;
  THEMECOLOURVALUE GetThemeColour(THEMECOLOUR which) const override;
  DLGCOLOURS GetDlgColour(int dlg, int subDlg) const override;

  // ---- added virtual operations (slot order) ----
  virtual int runIntegratedUninstall(InstallerUI* ui, const char* appName);
  // The assignment form "[NAME]='value'": -2 for null or misordered
  // delimiters, otherwise SetVar(name, value).
  virtual int SetVar(const char* assignment);
  virtual int ResetVar(const char* name, bool recalculate);
  virtual bool IsInstalled(char* name);
  virtual bool UnInstallApplication(char* name);
  virtual bool RegisterApplication();
  virtual bool unregisterApplication(const char* name);
  virtual bool isAppRunning(const char* program, const char* second) = 0;
  virtual bool terminateApp(const char* program, bool service) = 0;
  virtual bool registerEnvVar(const char* name, const char* value, EnvAction action, char* out,
                              int outSize, InstallerUI* ui, int isPath) = 0;
  virtual bool unregisterEnvVar(const char* entry, InstallerUI* ui) = 0;
  virtual bool updateOSEnvironment() = 0;
  virtual bool genDoIniFile(const char* file, const char* section, const char* key,
                            const char* value, INIAction action, const char* beforeKey) = 0;
  virtual bool doIniFile(const char* file, const char* section, const char* key,
                         const char* value, INIAction action, char* out, int outSize,
                         InstallerUI* ui, int isPath, const char* beforeKey) = 0;
  virtual bool undoIniFile(const char* entry, InstallerUI* ui) = 0;
  virtual bool doModifyFile(const char* path, const char* descriptionPath,
                            ModifyFileAction action, char* out, int outSize, InstallerUI* ui);
  virtual bool undoModifyFile(char* entry, InstallerUI* ui);
  virtual bool createShortcut(ShortcutType type, const char* path, const char* target,
                              const char* description, const char* arguments,
                              const char* startPath, char* out, int outSize,
                              InstallerUI* ui) = 0;
  virtual bool undoShortcut(const char* entry, InstallerUI* ui) = 0;
  virtual bool runProgram(const char* program, const char* arguments, unsigned flags,
                          const char* workDir, InstallerUI* ui, unsigned progressStep) const = 0;
  virtual bool copyFile(const char* src, const char* dst);
  virtual int getConfigFileName(char* buf, int size) = 0;
  virtual void applyCustomFileProcessing(const char* path, const FILENAMES& entry);
  virtual bool getAppLogFileName(const char* name, char* buf, int size);
  virtual bool addFirewallApp(const char* path, const char* name) = 0;
  virtual bool removeFirewallApp(const char* path) = 0;
  virtual bool addFirewallPort(const FirewallPort& port) = 0;
  virtual bool removeFirewallPort(const char* name) = 0;
  // The base64 public key of the signer of the package the registered
  // application name was installed from; false for an unsigned
  // installation or an unknown name (the default).
  virtual bool getAppSigner(const char* name, std::string* key);

  // ---- engine object ----
  // Opens the engine on a package (flags bit 0 clear: loads the payload at
  // payloadOffset; 0 or the loader's negative code) or on an action log
  // (bit 0 set: keeps it open; 0 or -1). At payload offset 0, the package
  // users run may stand for its product package when it keeps that one
  // as a stored record (the launcher hands it over so): the product
  // package is then loaded from there, in place.
  int Init(const char* path, int payloadOffset, unsigned flags);
  // Adopts the front-end's collector (not owned, may be null); a collector
  // the engine owned is deleted.
  void InitErrorLog(LogCollector* collector);
  LogCollector* GetErrorLog() const { return errorLog; }
  // The console the engine writes its progress log to (not owned).
  void SetLogConsole(PConsole* console) { logConsole = console; }
  PConsole* GetLogConsole() const { return logConsole; }
  // Start-up and the whole wizard: 0, -1 on a start-up failure, or the
  // nonzero result of the front-end's StartUI. console (may be null) gets
  // the start-up messages; when no log console is attached it also serves
  // as the engine's log while the call lasts, and is never used after it
  // returns, so the caller may free it then.
  int RunInstallerUI(InstallerUI* ui, PConsole* console);
  int GetProductDesc();
  // Releases payload, action log handle and temporary backup files; 0.
  int Done();

  // Packed files: by alias (last match; -1 when unknown) or by index
  // (-1 out of range or not inflatable). data gets size + 1 bytes, the
  // last one zero.
  int Decompress(const char* alias, int& size, TUtils::PtrArray<unsigned char>& data,
                 unsigned char* md5);
  int Decompress(int index, int& size, TUtils::PtrArray<unsigned char>& data,
                 unsigned char* md5);
  // The packed-file table, in stream order (empty before a package load).
  const PList<COMPFILEINFO>& PackedFiles() const;
  // Index of the last packed file with that alias, -1 when none.
  int FindPackedFile(const char* alias) const;
  bool IsSolidPayload() const;

  // ---- variables ----
  int SetVarExt(const char* name, const char* value, const char* expression, bool recalculate,
                const char* defaultValue);
  int SetVarDefaultValue(const char* name, const char* defaultValue);
  void recalcVariables(int changed);
  // Square-bracket expansion; -1 for a null buffer, else 0.
  int ExpandString(const char* text, char* buf, int size) const;
  // Dollar expansion; 1 on success, 0 when a name is undefined or the
  // result does not fit.
  int expandVariables(const char* expression, char* buf, int size) const;
  void correctDirVariables();
  const TUtils::Table<VARINFO, 100>& Variables() const { return vars; }
  // Entry of the excluded-variables table with that name, or null.
  const ExcludedVars* FindExcludedVar(const char* name) const;
  const TUtils::Table<ExcludedVars, 100>& GetExcludedVars() const { return excludedVars; }
  // Control variable slots, in this order.
  enum ControlVar {
    CV_PREVIOUS_INSTALLATION = 0,
    CV_SHOULD_UNINSTALL,
    CV_CUSTOMIZE_SETTINGS,
    CV_PROGRESS_DETAILS,
    CV_INSTALL_ERROR,
    CV_UNINSTALL_ERROR,
    CV_DLG_CONDITION,
    CV_COUNT
  };
  const char* ControlVarName(ControlVar which) const { return controlVars[which]; }

  // ---- start-up ----
  int ExtractControlVariableNames();
  void InitExcludeVars();
  int CheckPreviousInstallation(InstallerUI* ui, int fromLog);
  // The variables block of the open action log (action-log mode).
  int ReadVars();
  // The variables block of the previous installation's action log, found
  // through the installs registry; raises InstallerError.
  int InitValuesFromLog();
  PXML& Template() { return xml; }
  const PXML& Template() const { return xml; }
  int IsGUI() const { return guiInstall; }

  // wizard (dialog model, theme)
  int ExtractColourThemeInfo();
  int ExtractDialogsInfo(int uninstall);
  int ExtractDialogInfo(int node, DLGINFO& dlg);
  int ExtractFieldsInfo(DLGINFO& dlg, int uninstall);
  int ExtractControlsInfo(DLGINFO& dlg);
  int ExtractButtonsInfo(DLGINFO& dlg);
  int ExtractTaskListInfo(DLGINFO& dlg);
  int ExtractSubDialogsInfo(DLGINFO& dlg, int uninstall);
  int ExtractTriggersInfo(DLGINFO& dlg);
  void InitTheme();
  void SetDlgThemeColours(DLGINFO& dlg);
  void SetControlThemeColours(UICTRL& ctrl, THEMECOLOURVALUE bkg, THEMECOLOURVALUE fg);
  void SetFieldThemeColours(FIELDINFO& field, THEMECOLOURVALUE bkg, THEMECOLOURVALUE fg);
  void SetButtonThemeColours(BUTTONINFO& button, THEMECOLOURVALUE bkg, THEMECOLOURVALUE fg);

  // actions (file sets)
  int GetFilesInfo();
  // The template's install types, in its order (read by GetFilesInfo);
  // the engine itself installs whatever the file sets' conditions say.
  const PList<INSTALLTYPE>& InstallTypes() const { return installTypes; }

  // records (action log)
  int WriteVars(PConsole& console);
  void UpdateVars();
  int initValuesFromLogFile(FILE* log);
  int getLogFileVar(const char* logPath, const char* name, char* buf, int size);

  // defaults and configuration file
  int GetDefaultValuesFromXML(PXML& doc);
  int InitDefValues(InstallerUI* ui);
  int CreateConfigFile(const char* path);

  // wizard navigation: entering the page record that became current
  int SetDlgHelper(int dlg, int subDlg, InstallerUI* ui, DLGINFO& page);

  // install run and revert
  int DoInstall(InstallerUI* ui);
  int RevertInstall(InstallerUI* ui);
  // Asked before each file entry of the install run. True ends the run
  // there, the file before it finished and the records of what was done
  // put in place, as a failed run, so the template's revert undoes it (a
  // user who interrupts a copy wants the system as it was). Unset, the run
  // never ends early.
  void SetStopCheck(std::function<bool()> check) { stopCheck = std::move(check); }
  // Whether the last install run ended early through the stop check.
  bool InstallRunStopped() const { return installRunStopped; }
  // Whether the install run has copied all its files. Until then a stop
  // asked for still ends it (before its next file); from then on the run
  // goes on to its end whatever the stop check says.
  bool InstallRunFilesCopied() const { return installRunFilesCopied_; }

  // previous-installation backup
  bool CreateUninstallBackup(InstallerUI* ui, const char* archivePath, const char* dirListPath,
                             const char* actionLogPath);
  bool UnpackUninstallBackup(InstallerUI* ui);

  // template sections of the install run
  int UpdateEnv(PConsole& log, InstallerUI* ui);
  int UpdateINI(PConsole& log, InstallerUI* ui);
  int UpdateShortcuts(PConsole& log, InstallerUI* ui);
  int UpdateFirewall(PConsole& log, InstallerUI* ui);
  bool undoFirewallAction(const char* entry, InstallerUI* ui);
  int ModifyFiles(PConsole& log, InstallerUI* ui);

  // post-install programs and actions
  int RunFiles(InstallerUI* ui, const char* tag);
  int postInstall(InstallerUI* ui);

  // uninstall
  int prepareUninstall(InstallerUI* ui, const char* backupPath);
  int UnInstall(InstallerUI* ui, const char* backupPath);
  int callUninstaller(InstallerUI* ui);
  bool RetryExecutableDelete(InstallerUI* ui, const char* path, unsigned timeoutMs);

  // integrated uninstall: loads the old installation into this engine;
  // raises InstallerError
  void prepareIntegratedUninstall(InstallerUI* ui, PConsole* console);
  // Whether the previous installation was already removed (or its removal
  // tried) on this engine object.
  bool PreviousInstallRemoved() const { return previousInstallRemoved; }
  // After a revert: gives the previous installation's files that came back
  // the permission bits they had before it was removed (the backup archive
  // keeps contents only, so a restored program would not run). Files that
  // are missing or no longer regular are left alone.
  void RestorePreviousModes();

  // ---- interrupted runs ----
  // With run records on, an install, upgrade or uninstall of the product
  // keeps a durable record of itself in the state folder (SystemPaths)
  // from before its first change until it commits, and holds the
  // product's run lock; RunInstallerUI takes the lock and puts back what
  // an interrupted run left before anything else. Off by default: the
  // shipped front-ends turn it on.
  void SetRunRecords(bool on) { runRecords_ = on; }
  bool RunRecords() const { return runRecords_; }
  // Takes the product's run lock for the engine's life. When another run
  // holds it: waits (saying so) when WaitsForLock(), else refuses. 0, or
  // -1 when refused or failed (the reason is printed and logged).
  int LockProduct();
  virtual bool WaitsForLock() const { return true; }
  // Rolls back an install or upgrade of this product that a dead process
  // left (the previous version and its registration come back), or
  // finishes its interrupted uninstall, and says so in one line. 0 when
  // there was none, 1 when it was dealt with, -1 when it could not be
  // (its record stays for a later run).
  int RecoverInterruptedRun(InstallerUI* ui);
  // The run is complete (registered, unregistered, reverted or ended):
  // its record and the previous version's backup go.
  void CommitRun();

  // ---- the package's signer ----
  // Set by the front-end before RunInstallerUI: the base64 public key the
  // launcher verified the package with (empty or null: not signed, or not
  // verifiably), and whether the user allows an installation signed by one
  // key to be replaced by a package that is unsigned or signed by another.
  void SetPackageSigner(const char* key, bool allowChange);
  const std::string& PackageSigner() const { return packageSigner_; }
  // False, after logging and collecting the reason, when a registered
  // previous installation (of the product or a legacy application) was
  // made from a package signed by another key than this one and the
  // change is not allowed.
  bool SignerChangeAllowed();

  // ---- file system of the install run, backup and uninstall ----
  // Every change these make to the disk goes through this object, so a
  // test can wrap it and fail any single call. Not owned; it must outlive
  // the engine's use of it. Null restores the POSIX default.
  void SetFileSystem(TUtils::FileSystem* fs) { fileSystem_ = fs; }
  TUtils::FileSystem& GetFileSystem() const {
    return fileSystem_ != nullptr ? *fileSystem_ : TUtils::FileSystem::Posix();
  }

 protected:
  // One lookup without copying: the record's index (>= 0), -2 with the
  // built-in or environment value in scratch, or -1.
  int lookupVar(const char* name, const char** value, char* scratch, int scratchSize) const;
  int findVarIndex(const char* name) const;
  int productText(const char* tag, char* buf, int size);
  int uninstallPath(const char* tag, char* buf, int size);
  void logLine(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // payload and packed files
  std::unique_ptr<PayloadArchive> payload;
  PList<INSTALLTYPE> installTypes{5};
  PList<FILESET> fileSets{5};
  PList<FILENAMES> fileNames{5};
  PXML xml;
  TUtils::Table<VARINFO, 100> vars;
  char controlVars[CV_COUNT][200];
  int guiInstall = 0;
  int defaultsFlag = 0;
  uint32_t modeFlags = 2;
  char installerPath[520];
  TUtils::Table<DLGINFO, 16> dialogs;
  PConsole* logConsole = nullptr;
  PFileConsole actionLog;
  FILE* actionLogFile = nullptr;
  char uninstallBackupPath[520];
  LogCollector* errorLog = nullptr;
  bool ownsErrorLog = true;
  int curDlg = -1;
  int curSubDlg = -1;
  SETTINGSTATE settingsState = 0;
  int stateCancel = 0;
  std::function<bool()> stopCheck;
  bool installRunStopped = false;
  bool installRunFilesCopied_ = false;
  int stateFinish = 0;
  int stateError = 0;
  bool previousInstallFound = false;
  bool previousInstallRemoved = false;
  char prevInstallBackupFile[520];
  char prevInstallDirList[520];
  TUtils::Table<TempBackup, 100> tempBackups;
  // The previous installation's files and their permission bits, taken
  // before its integrated uninstall (see RestorePreviousModes).
  struct SavedMode {
    TUtils::CharString path;
    unsigned mode;
  };
  TUtils::Table<SavedMode, 100> previousModes;
  TUtils::Table<ExcludedVars, 100> excludedVars;
  InstallerTheme theme;
  bool customThemed = false;
  int solidPayload = 0;

 private:
  void indexVar(int index);
  // Name -> index of the last record with that name, beside the table so
  // a reference is not a scan over every variable.
  TUtils::HashMap<int, 1, 1024, 0> varIndex_;
  // Set by the first postInstall: the post-install step runs once per
  // engine object.
  bool postInstallDone_ = false;
  // Set once two records share a name (possible only for names that the
  // lookup by name never reaches: "$..." or cut over-long ones); default
  // values are then read from the first record of the name.
  bool duplicateVarNames_ = false;
  // install run, backup and uninstall: see SetFileSystem
  TUtils::FileSystem* fileSystem_ = nullptr;
  // install run: the action log or the backup archive created beside its
  // final name (its folder made and recorded in dirEntries when missing),
  // or in the temporary folder when it has none; false when it could not
  // be (the error is logged). Renamed into place at the end (false when
  // that failed).
  bool openRunRecord(const char* finalPath, std::string& temp, std::string& dirEntries,
                     const char* what);
  bool placeRunRecord(const char* temp, const char* finalPath, const char* what);
  // install run: one file entry planned into the run's write-ahead batch
  // (false when its packed file is missing), and the batch's records made
  // durable and then its changes made (false when any of them failed)
  bool planEntry(InstallerUI* ui, int entry, BackupFile& archive, int packed,
                 InstallRunState& run);
  bool planCompare(InstallerUI* ui, PlannedEntry& planned, const FILENAMES& entry,
                   BackupFile& archive, int packed, InstallRunState& run, bool dirFresh);
  bool applyBatch(InstallerUI* ui, int count, BackupFile& archive, InstallRunState& run);
  // uninstall: one installed file removed (false when it stays), and the
  // template's uninstall wildcards
  bool deleteInstalledFile(InstallerUI* ui, const char* path, PConsole& detail, int index);
  void removeUninstallWildcards(InstallerUI* ui);
  struct UninstallWildcard {
    std::string dir;
    std::string pattern;
    bool removeDirs;
  };
  // The wildcards whose conditions hold, their folders expanded; a folder
  // that is empty or the root is logged and left out.
  std::vector<UninstallWildcard> uninstallWildcards();

 protected:
  // run records (see SetRunRecords): the record is written before the
  // first change of an install (beginRun) and rewritten as the run learns
  // more (noteRun); false when it could not be written
  bool beginRun();
  bool noteRun();
  // A temporary file that must survive a crash (the previous version's
  // backup): in the state folder with run records on, else GetTempFile.
  int keptTempFile(char* buf, int size);
  bool beginUninstallRecord();
  int rollBackInstall(const RunRecord& record, const std::string& path);
  int finishUninstall(const RunRecord& record, const std::string& path);
  bool runRecords_ = false;
  bool durableTemps_ = false;  // keptTempFile uses the state folder
  std::unique_ptr<RunRecord> runRecord_;
  // Names what the run's rewrites leave beside the files they replace, in
  // runRecord_, while it is there (declared after it: it goes first).
  std::unique_ptr<RunJournal::LeftoverNotes> runNotes_;
  // A run takes up its record (and its notes), or is done with it.
  void startRecord(std::unique_ptr<RunRecord> record, const std::string& path);
  void endRecord();
  std::string runRecordPath_;
  std::unique_ptr<RunJournal::Lock> runLock_;
  // UnInstall as a rollback or the end of an interrupted uninstall: no
  // programs, no wildcards; these files go before the folders; a restore
  // that broke off is no reason to stop; the paths the archive held when
  // it was restored before (null: restore now)
  bool rollingBack_ = false;
  std::vector<std::string> rollbackRemovals_;
  std::vector<std::pair<int, std::string>> rollbackDirs_;
  const std::vector<std::string>* resumeSaved_ = nullptr;
  bool finishingUninstall_ = false;  // with rollingBack_: the wildcards still run
  // The old version could not be removed safely (no backup or no record
  // of it): the install run does not go on over it.
  bool upgradeBlocked_ = false;
  bool restoreStopped_ = false;  // the last UnInstall stopped: a restore failed
  std::string initPath_;         // what Init opened

 private:
  // install run: where its action log and backup archive are (their final
  // names, or the temporary ones when they could not be put in place);
  // empty before a run
  std::string runLog_;
  std::string runArchive_;
  // install run: 0 not run on this engine, 1 ended before its records
  // existed (nothing to revert), 2 its records were made
  int installRunState_ = 0;
  // install run: DIR lines (CR LF ended) of the folders it made for its
  // records, which no entry of its log names
  std::string runRecordDirs_;
  // uninstall: prepareUninstall ran; the "PreUninstall" programs started
  bool uninstallPrepared_ = false;
  bool preUninstallRun_ = false;
  std::string packageSigner_;
  bool allowSignerChange_ = false;
};

#endif  // TOLVA_INSTALLER_H
