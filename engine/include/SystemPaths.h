// SystemPaths: every absolute system path the engine touches, in one
// settings object, so that tests and staging installs can point the whole
// engine at a temporary root. The staging root prefixes the system files
// (installs registry, shell profile files); the temporary folder follows
// TMPDIR unless it is set explicitly.
#ifndef TOLVA_SYSTEM_PATHS_H
#define TOLVA_SYSTEM_PATHS_H

#include <string>

class SystemPaths {
 public:
  // The process-wide settings the engine reads.
  static SystemPaths& Current();

  SystemPaths();

  // Accepts "-sysroot=DIR"; true when the argument was of that form.
  bool ParseArgument(const char* arg);
  void SetSysroot(const std::string& root);
  const std::string& Sysroot() const { return sysroot_; }
  // Empty restores the default (getTempFolder(): TMPDIR or /tmp).
  void SetTempFolder(const std::string& folder);

  std::string InstallsRegistry() const { return sysroot_ + "/var/log/quarn_installs"; }
  // Where the engine keeps its own state beside the registry (run records
  // and run locks), without a trailing '/'.
  std::string StateFolder() const { return sysroot_ + "/var/log"; }
  std::string ProfileSh() const { return sysroot_ + "/etc/profile.d/quarn.sh"; }
  std::string ProfileCsh() const { return sysroot_ + "/etc/profile.d/quarn.csh"; }
  std::string Profile() const { return sysroot_ + "/etc/profile"; }
  // The folder temporary files go to, without a trailing '/'.
  std::string TempFolder() const;
  // A mkstemp template for the engine's temporary files.
  std::string TempFileTemplate() const { return TempFolder() + "/tolvatemp_XXXXXX"; }

 private:
  std::string sysroot_;
  std::string tempFolder_;
};

#endif  // TOLVA_SYSTEM_PATHS_H
