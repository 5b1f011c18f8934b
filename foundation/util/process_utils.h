// Process and time helpers: counting running processes by name, testing
// for a shell command, and a millisecond tick counter.
#ifndef TOLVA_PROCESS_UTILS_H
#define TOLVA_PROCESS_UTILS_H

// Milliseconds since the first call (which returns 0).
int getTickCount();

namespace TUtils {

using ::getTickCount;

// The number of lines of "ps -e" whose last column ends with name (compared
// without regard to case): the process names that end with name. -1 when
// the probe fails (temporary file not created or not readable) or for a
// null name.
int uniNumProcessesMatching(const char* name);

}  // namespace TUtils

using TUtils::uniNumProcessesMatching;

namespace ShellUtils {

// True when "command -v name" succeeds in the shell. name is a program name
// chosen by the caller (letters, digits, '.', '_', '+', '-' only; anything
// else is refused with false, so it cannot change the command).
bool CommandExists(const char* name);

}  // namespace ShellUtils

#endif  // TOLVA_PROCESS_UTILS_H
