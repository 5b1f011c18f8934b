// LinuxInstaller: construction, the temporary-file and configuration-file
// operations, and the platform operations that do nothing on Linux.
#include "LinuxInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "SystemPaths.h"
#include "tutils_string.h"

// The journal and the user environment are kept as plain pointers and are not deleted here. Either
// may be null, and the environment operations test for that before each use.
LinuxInstaller::LinuxInstaller(int mode, bool automatic_run, VarsJournal* vars_journal,
                               UserEnvironment* user_env)
    : frontEndMode(mode), automatic(automatic_run), journal(vars_journal), userEnv(user_env) {
  configFileName[0] = '\0';
}

LinuxInstaller::~LinuxInstaller() = default;

// On success the empty file exists and the caller has to remove it. On failure the buffer holds an
// empty string, so a caller can tell from its first character whether there is a file to delete.
int LinuxInstaller::GetTempFile(char* buf, int size) {
  if (buf == nullptr || size < 1) return -1;
  buf[0] = '\0';
  std::string name = SystemPaths::Current().TempFileTemplate();
  // A name that would be cut is useless to the caller: refuse it before
  // creating anything.
  if (static_cast<int>(name.size()) >= size) return -1;
  // mkstemp writes the final name over the template, so it needs the string's own writable buffer.
  int fd = mkstemp(&name[0]);
  if (fd < 0) return -1;
  close(fd);
  tutils_strcpy_n(buf, name.c_str(), size);
  return 0;
}

// Null keeps the earlier name, and a name longer than the field is cut.
void LinuxInstaller::setConfigFileName(const char* name) {
  if (name == nullptr) return;
  tutils_strcpy_n(configFileName, name, sizeof(configFileName));
}

int LinuxInstaller::getConfigFileName(char* buf, int size) {
  if (buf != nullptr && size > 0) tutils_strcpy_n(buf, configFileName, size);
  return 1;
}

void LinuxInstaller::applyCustomFileProcessing(const char* path, const FILENAMES& entry) {
  if (path != nullptr && entry.executable) GetFileSystem().Chmod(path, 0755);
}

bool LinuxInstaller::genDoIniFile(const char*, const char*, const char*, const char*, INIAction,
                                  const char*) {
  return true;
}

// Reports success without doing anything, but empties the caller's buffer so that no old text is
// taken for an undo record.
bool LinuxInstaller::doIniFile(const char*, const char*, const char*, const char*, INIAction,
                               char* out, int outSize, InstallerUI*, int, const char*) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  return true;
}

bool LinuxInstaller::undoIniFile(const char*, InstallerUI*) { return true; }

// Unlike the INI operations, the firewall operations answer false, so a caller sees that no rule
// was changed.
bool LinuxInstaller::addFirewallApp(const char*, const char*) { return false; }
bool LinuxInstaller::removeFirewallApp(const char*) { return false; }
bool LinuxInstaller::addFirewallPort(const FirewallPort&) { return false; }
bool LinuxInstaller::removeFirewallPort(const char*) { return false; }
