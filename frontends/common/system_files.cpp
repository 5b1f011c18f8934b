// System files around a console run; see system_files.h.
#include "system_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "LinuxInstaller.h"

std::string LoggedStagingRoot(const std::string& logPath) {
  // A bare engine object only to read the log's variables block; it loads
  // nothing and changes nothing.
  LinuxInstaller reader(0, true, nullptr, nullptr);
  char value[520] = "";
  if (reader.getLogFileVar(logPath.c_str(), "SYSROOT", value, sizeof(value)) != 1) return "";
  return value;
}

bool RemoveProbedProfile(const std::string& path, bool existedBefore) {
  if (existedBefore) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
  return unlink(path.c_str()) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
