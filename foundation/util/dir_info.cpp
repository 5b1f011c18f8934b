// Removal of created directory levels, with reporting to the log console,
// the front-end's file list and the error collector.
#include <sys/stat.h>

#include <cstring>

#include "InstallerUI.h"
#include "file_system.h"
#include "file_utils.h"
#include "log_collector.h"
#include "pconsole.h"
#include "tutils_string.h"

namespace InstallerFileUtils {

namespace {

constexpr int kPathSize = 520;

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Tells the console, the front-end and the collector how one directory
// fared.
void Report(const char* path, bool failed, PConsole* console, InstallerUI* ui, LogCollector* log) {
  if (console != nullptr) console->Dump("Dir: %s (%s)", path, failed ? "failed" : "ok");
  if (ui != nullptr || (failed && log != nullptr)) {
    char shown[kPathSize];
    tutils_strcpy_n(shown, path, sizeof shown);
    char line[kPathSize + 32];
    tutils_sprintf_n(line, sizeof line, "%s%s", failed ? "FAILED to remove " : "Remove ", shown);
    if (ui != nullptr) {
      ui->StartDecompress();
      ui->EndDecompress(line, false);
    }
    // The collector gets the failure even without a front-end, so an
    // unattended run still reports it in its summary.
    if (failed && log != nullptr) log->AddEntry(line);
  }
}

// Removes one directory level when it is empty; a missing one counts as
// removed. True when it is gone.
bool RemoveLevel(TUtils::FileSystem& fs, const char* path) {
  struct stat st;
  if (fs.Lstat(path, &st) != 0) return true;
  return fs.RemoveDir(path) == 0;
}

}  // namespace

int DirInfo::Delete(const char* path, PConsole* console, InstallerUI* ui, LogCollector* log) {
  if (path == nullptr) path = "";
  bool failed = false;
  if (path[0] != '\0' && TUtils::uniPathOrFileExists(path)) {
    int removed = DeleteEmptyDirs(path);
    failed = removed == 0 && TUtils::uniPathOrFileExists(path);
  }
  Report(path, failed, console, ui, log);
  return failed ? 1 : 0;
}

int DirInfo::Delete(PConsole* console, InstallerUI* ui, LogCollector* log) const {
  return Delete(console, ui, log, TUtils::FileSystem::Posix());
}

int DirInfo::Delete(PConsole* console, InstallerUI* ui, LogCollector* log,
                    TUtils::FileSystem& fs) const {
  if (path.empty() || levels < 1) return 0;
  auto one = [&](const char* dir) {
    bool failed = !RemoveLevel(fs, dir);
    Report(dir, failed, console, ui, log);
    return failed ? 1 : 0;
  };
  char dir[kPathSize];
  tutils_strcpy_n(dir, path.c_str(), sizeof dir);
  int len = static_cast<int>(std::strlen(dir));
  int failed = 0;
  if (!IsSeparator(dir[len - 1])) failed |= one(dir);
  int remaining = levels;
  for (int i = len - 1; i > 0 && remaining > 0; --i) {
    if (!IsSeparator(dir[i])) continue;
    dir[i] = '\0';
    --remaining;
    failed |= one(dir);
  }
  return failed;
}

}  // namespace InstallerFileUtils
