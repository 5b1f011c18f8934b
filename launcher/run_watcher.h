// A small helper process that outlives the launcher to remove a run's
// private folder when the launcher could not: killed by SIGKILL (the
// out-of-memory killer's signal) or crashed. It learns of the launcher's
// end through a socket whose other end only the launcher holds, and it waits for
// every child the launcher told it about (the front-ends keep using the
// folder after the launcher is gone) before it removes anything. When the
// launcher cleaned up itself it says so, and the watcher leaves at once.
#ifndef TOLVA_LAUNCHER_RUN_WATCHER_H
#define TOLVA_LAUNCHER_RUN_WATCHER_H

#include <sys/types.h>

#include <cstdint>

#include <string>

class RunWatcher {
 public:
  RunWatcher() = default;
  // Without Finish, ending the watcher leaves the removal to it.
  ~RunWatcher();
  RunWatcher(const RunWatcher&) = delete;
  RunWatcher& operator=(const RunWatcher&) = delete;

  // Starts the watcher for folder (removed with everything in it, never
  // following a symbolic link) and, after it, the empty folder parent
  // when not empty. False when the process or its socket cannot be made;
  // the run then goes on unwatched.
  bool Start(const std::string& folder, const std::string& parent);

  // A child whose end the watcher must await before removing anything.
  // Call it right after fork, before waiting for the child.
  void Track(pid_t child);

  // The launcher removed what it made: the watcher ends without touching
  // anything, and Finish waits for it.
  void Finish();

 private:
  void Send(int32_t value);

  int socket_fd_ = -1;
  pid_t pid_ = -1;
};

#endif  // TOLVA_LAUNCHER_RUN_WATCHER_H
