// Safety checks for the launcher's extraction directory.
#include "work_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "launcher_file_entry.h"
#include "path_utils.h"
#include "tutils_string.h"

namespace {

// lstat of the directory itself: on "dir/" lstat would follow a link named
// dir, so trailing separators are cut first. False when it is no real
// directory.
bool statRealDirectory(const char* path, struct stat* st) {
  if (path == nullptr || path[0] == '\0') return false;
  char buf[kLauncherPathSize];
  if (tutils_sprintf_n(buf, sizeof buf, "%s", path) < 0) return false;
  size_t length = std::strlen(buf);
  while (length > 1 && (buf[length - 1] == '/' || buf[length - 1] == '\\')) buf[--length] = '\0';
  return lstat(buf, st) == 0 && S_ISDIR(st->st_mode);
}

}  // namespace

bool isPrivateDirectory(const char* path) {
  struct stat st;
  if (!statRealDirectory(path, &st)) return false;
  if (st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isSafeOwnDirectory(const char* path) {
  struct stat st;
  if (!statRealDirectory(path, &st)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  mode_t forbidden = geteuid() == 0 ? (S_IWGRP | S_IWOTH) : S_IWOTH;
  return (st.st_mode & forbidden) == 0;
}

int chooseTempWorkDir(const char* base, char* out, int size, bool* created) {
  *created = false;
  if (tutils_sprintf_n(out, size, "%s/tolva_install_dir", base) < 0) return -1;
  TUtils::removeDoubleSlashes(out);
  if (isPrivateDirectory(out)) return 0;
  char name[kLauncherPathSize];
  if (tutils_sprintf_n(name, sizeof name, "%s.XXXXXX", out) < 0) return -1;
  tutils_strcpy_n(out, name, size);
  if (std::strcmp(out, name) != 0) return -1;  // would not fit the caller's buffer
  if (mkdtemp(name) == nullptr) return -1;
  tutils_strcpy_n(out, name, size);
  *created = true;
  return 0;
}
