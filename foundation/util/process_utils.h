// Process and time helpers: counting running processes by name, testing
// for a shell command, and a millisecond tick counter.
#ifndef TOLVA_PROCESS_UTILS_H
#define TOLVA_PROCESS_UTILS_H

#include <string>
#include <vector>

// Milliseconds since the first call (which returns 0).
int getTickCount();

namespace TUtils {

using ::getTickCount;

// The number of running processes whose command name (what the last column
// of "ps -e" shows: the kernel's name of the process, at most 15
// characters) ends with name, compared without regard to case. An empty
// name matches nothing. -1 when the process table cannot be read or for a
// null name. Answers from the innermost live ProcessListing when there is
// one, otherwise reads the process table once.
int uniNumProcessesMatching(const char* name);

// One reading of the process table: the command names of the running
// processes (zombies left out, as "ps -e" marks them "<defunct>"), read
// from /proc without a shell or a temporary file. While a listing lives,
// uniNumProcessesMatching on the same thread answers from it, so a caller
// that tests several names in a row pays for one reading and sees one
// consistent picture. Listings nest; the innermost one is used.
class ProcessListing {
 public:
  ProcessListing();
  ~ProcessListing();
  ProcessListing(const ProcessListing&) = delete;
  ProcessListing& operator=(const ProcessListing&) = delete;

  // False when /proc could not be read.
  bool ok() const { return ok_; }
  // As uniNumProcessesMatching, against this listing.
  int CountMatching(const char* name) const;
  // The listing in use on this thread, or null.
  static const ProcessListing* Active();

 private:
  std::vector<std::string> names_;
  bool ok_ = false;
  const ProcessListing* outer_;
};

// The signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP) and
// the program's one handler for them. Signals the caller had set to be
// ignored stay ignored (a program started in the background, nohup). The
// three are blocked while the handler runs, and unblocked afterwards in
// case the caller had them blocked. restart: SA_RESTART, so waits and
// writes go on instead of failing with EINTR.
void CatchStopSignals(void (*handler)(int), bool restart);

}  // namespace TUtils

using TUtils::uniNumProcessesMatching;

namespace ShellUtils {

// True when "command -v name" succeeds in the shell. name is a program name
// chosen by the caller (letters, digits, '.', '_', '+', '-' only; anything
// else is refused with false, so it cannot change the command).
bool CommandExists(const char* name);

}  // namespace ShellUtils

#endif  // TOLVA_PROCESS_UTILS_H
