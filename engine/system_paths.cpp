// The settings object for absolute system paths.
#include "SystemPaths.h"

#include <cstring>

#include "path_utils.h"

// Keeps one shared settings object, built on the first Current() call. The setters cut trailing
// slashes as they store, and TempFolder() asks the platform only while no folder has been set.
SystemPaths& SystemPaths::Current() {
  static SystemPaths paths;
  return paths;
}

SystemPaths::SystemPaths() = default;

bool SystemPaths::ParseArgument(const char* arg) {
  static const char kPrefix[] = "-sysroot=";
  if (arg == nullptr || std::strncmp(arg, kPrefix, sizeof(kPrefix) - 1) != 0) return false;
  SetSysroot(arg + sizeof(kPrefix) - 1);
  return true;
}

void SystemPaths::SetSysroot(const std::string& root) {
  // "/srv//" is stored as "/srv", and "/" becomes empty, unlike the temp folder, where a lone "/"
  // stays.
  sysroot_ = root;
  while (!sysroot_.empty() && sysroot_.back() == '/') sysroot_.pop_back();
}

void SystemPaths::SetTempFolder(const std::string& folder) {
  tempFolder_ = folder;
  while (tempFolder_.size() > 1 && tempFolder_.back() == '/') tempFolder_.pop_back();
}

std::string SystemPaths::TempFolder() const {
  if (!tempFolder_.empty()) return tempFolder_;
  char buf[520];
  getTempFolder(buf, sizeof(buf));
  return buf;
}
