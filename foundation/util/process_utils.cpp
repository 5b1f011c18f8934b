// Process and time helpers; see process_utils.h for the contracts.
#include "process_utils.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tutils_string.h"

int getTickCount() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return static_cast<int>(elapsed.count());
}

namespace TUtils {

namespace {

// True when the line's text ends with name (any letter case) directly
// followed by CR or LF. A line without its terminator (the cut-off head of
// an overlong line) never matches.
bool LineEndsWithName(const char* line, const char* name, size_t name_len) {
  const char* eol = std::strpbrk(line, "\r\n");
  if (eol == nullptr) return false;
  size_t len = static_cast<size_t>(eol - line);
  return len >= name_len && strncasecmp(eol - name_len, name, name_len) == 0;
}

}  // namespace

int uniNumProcessesMatching(const char* name) {
  if (name == nullptr) return -1;
  // Reading the listing through a pipe needs no temporary file, so there is
  // no file name to guess or race for; nothing of name reaches the shell.
  FILE* ps = ::popen("ps -e 2> /dev/null", "r");
  if (ps == nullptr) return -1;
  size_t name_len = std::strlen(name);
  char line[1000];
  int count = 0;
  while (std::fgets(line, sizeof line, ps) != nullptr) {
    if (LineEndsWithName(line, name, name_len)) ++count;
  }
  ::pclose(ps);
  return count;
}

}  // namespace TUtils

namespace ShellUtils {

bool CommandExists(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  char command[4096];
  if (tutils_sprintf_n(command, sizeof command, "command -v %s >/dev/null 2>&1", name) < 0) return false;
  int status = std::system(command);
  return status == 0;
}

}  // namespace ShellUtils
