// LinuxInstaller: the engine with the operations that touch the operating
// system. A front-end constructs one, calls Init, attaches its log console
// and error collector, optionally names a configuration file, and calls
// RunInstallerUI with its InstallerUI object. Every absolute system path it
// writes comes from SystemPaths::Current(), which a front-end may point at
// a staging root first (SystemPaths::ParseArgument("-sysroot=DIR")).
#ifndef TOLVA_LINUX_INSTALLER_H
#define TOLVA_LINUX_INSTALLER_H

#include "Installer.h"
#include "SystemPaths.h"
#include "char_string.h"
#include "hash_map.h"

class VarsJournal;

class LinuxInstaller : public Installer {
 public:
  typedef TUtils::HashMap<TUtils::CharString, 1, 1024, 0> UserEnvironment;

  // mode: the front-end's interaction mode (1 starts uninstall commands in
  // a terminal); automatic: uninstall commands run unattended. The journal
  // and the environment map belong to the front-end and may be null.
  LinuxInstaller(int mode, bool automatic, VarsJournal* journal, UserEnvironment* userEnv);
  ~LinuxInstaller() override;

  // Creates a unique empty file from the temporary-file template; -1 when
  // it cannot be created or the name does not fit.
  int GetTempFile(char* buf, int size) override;
  int EvHelp(InstallerUI* ui) override;

  int runIntegratedUninstall(InstallerUI* ui, const char* appName) override;
  bool IsInstalled(char* name) override;
  bool UnInstallApplication(char* name) override;
  bool RegisterApplication() override;
  bool unregisterApplication(const char* name) override;
  bool isAppRunning(const char* program, const char* second) override;
  bool terminateApp(const char* program, bool service) override;
  bool registerEnvVar(const char* name, const char* value, EnvAction action, char* out,
                      int outSize, InstallerUI* ui, int isPath) override;
  bool unregisterEnvVar(const char* entry, InstallerUI* ui) override;
  bool updateOSEnvironment() override;
  bool genDoIniFile(const char* file, const char* section, const char* key, const char* value,
                    INIAction action, const char* beforeKey) override;
  bool doIniFile(const char* file, const char* section, const char* key, const char* value,
                 INIAction action, char* out, int outSize, InstallerUI* ui, int isPath,
                 const char* beforeKey) override;
  bool undoIniFile(const char* entry, InstallerUI* ui) override;
  bool createShortcut(ShortcutType type, const char* path, const char* target,
                      const char* description, const char* arguments, const char* startPath,
                      char* out, int outSize, InstallerUI* ui) override;
  bool undoShortcut(const char* entry, InstallerUI* ui) override;
  bool runProgram(const char* program, const char* arguments, unsigned flags,
                  const char* workDir, InstallerUI* ui, unsigned progressStep) const override;
  // Copies the configuration file name (empty when none); returns 1.
  int getConfigFileName(char* buf, int size) override;
  // Sets mode 0755 on an installed file whose entry is marked executable.
  void applyCustomFileProcessing(const char* path, const FILENAMES& entry) override;
  bool getAppLogFileName(const char* name, char* buf, int size) override;
  bool getAppSigner(const char* name, std::string* key) override;
  bool addFirewallApp(const char* path, const char* name) override;
  bool removeFirewallApp(const char* path) override;
  bool addFirewallPort(const FirewallPort& port) override;
  bool removeFirewallPort(const char* name) override;

  // Null is ignored; at most 519 characters are kept.
  void setConfigFileName(const char* name);

  // ---- the invoking user ----
  // A front-end that restarts itself with root rights
  // (ShellUtils::execSuperuserCmd) first records who started it in the
  // environment: QUARN_INSTALL_ORIGINAL_UID and _GID (the real ids, "%u"),
  // _USER_NAME (when the password database knows the user) and _HOME (when
  // HOME is set). True when every setenv succeeded.
  static bool saveUserEnvironment();
  // Becomes the recorded user again, in a process that is about to run a
  // program on that user's behalf: the user's supplementary groups, then
  // the group id, then the user id, then HOME. A process that was root
  // checks afterwards that it cannot become root again.
  // 1 when group, user and HOME were all recorded and restored; 0 when some
  // were not recorded (nothing failed); -1 when a recorded id is not a plain
  // decimal number or a change failed. After -1 the identity may be half
  // changed: the caller must not run anything for the user.
  static int restoreUserEnvironment();

  // ---- environment (appended) ----
  // The append (action 2) and prepend (3) half of registerEnvVar: journals
  // the change, combines the value with the variable's current one (the
  // user-environment map first, then the process environment) and sets it
  // in the map and the process. Always true.
  bool modifyVar(const char* name, const char* value, EnvAction action, char* out, int outSize);

  int FrontEndMode() const { return frontEndMode; }
  // Whether a registration in the installs registry failed in this run.
  bool RegistrationFailed() const { return registrationFailed_; }
  bool Automatic() const { return automatic; }
  // Unattended, a second run refuses instead of waiting for the first.
  bool WaitsForLock() const override { return !automatic; }
  VarsJournal* Journal() const { return journal; }
  UserEnvironment* UserEnv() const { return userEnv; }

 protected:
  // ---- integrated uninstall (appended) ----
  // Adds a copy of an existing regular file to the temporary-backup table,
  // so a revert puts it back; the copy is deleted by Done().
  void keepForRevert(const char* path);
  // Remembers the permission bits of the old installation's files (the
  // FILE entries of its action log and the files kept for a revert).
  void saveModes(const char* logPath);

  int frontEndMode;
  bool automatic;
  VarsJournal* journal;
  UserEnvironment* userEnv;
  char configFileName[520];

 private:
  bool registrationFailed_ = false;
};

#endif  // TOLVA_LINUX_INSTALLER_H
