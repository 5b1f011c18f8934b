// The process probe: one reading of /proc per listing, and the count of
// processes whose command name ends with a given name. Kept apart from the
// other process helpers so that programs needing only those (the launcher)
// do not carry it.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "process_utils.h"
#include "tutils_string.h"

namespace TUtils {

namespace {

thread_local const ProcessListing* active_listing = nullptr;

// The command name and state of one process from its /proc/<pid>/stat
// line "pid (name) S ...". The name may itself hold ')' and blanks, so it
// runs to the last ')'. False when the process has gone or the line is
// malformed.
bool readProcessName(const char* pid, std::string& name, char& state) {
  char path[64];
  if (tutils_sprintf_n(path, sizeof path, "/proc/%s/stat", pid) < 0) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t got;
  do {
    got = ::read(fd, buf, sizeof buf - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  std::string_view line(buf, static_cast<size_t>(got));
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= line.size()) {
    return false;
  }
  name.assign(line.substr(open + 1, close - open - 1));
  // ps prints unprintable bytes of a name as '?'.
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  state = line[close + 2];
  return true;
}

bool allDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

ProcessListing::ProcessListing() : outer_(active_listing) {
  active_listing = this;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return;
  std::string name;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (!allDigits(entry->d_name)) continue;
    char state = '?';
    if (!readProcessName(entry->d_name, name, state)) continue;
    if (state == 'Z') continue;
    names_.push_back(name);
  }
  ::closedir(dir);
  ok_ = true;
}

ProcessListing::~ProcessListing() { active_listing = outer_; }

const ProcessListing* ProcessListing::Active() { return active_listing; }

int ProcessListing::CountMatching(const char* name) const {
  if (name == nullptr || !ok_) return -1;
  size_t name_len = std::strlen(name);
  if (name_len == 0) return 0;
  int count = 0;
  for (const std::string& process : names_) {
    if (process.size() >= name_len &&
        strncasecmp(process.c_str() + process.size() - name_len, name, name_len) == 0) {
      ++count;
    }
  }
  return count;
}

int uniNumProcessesMatching(const char* name) {
  if (name == nullptr) return -1;
  if (const ProcessListing* listing = ProcessListing::Active()) return listing->CountMatching(name);
  ProcessListing listing;
  return listing.CountMatching(name);
}

}  // namespace TUtils

