// Action-log entries of the template sections written ahead of the change
// they record: a shortcut, a modified file or the shell profile changed
// by a run that dies (or loses power) just after is still named in the
// log, so the rollback undoes it. The entries are predicted, made durable,
// the change is made, and the entries it really gave are compared with
// them: when they differ (the change failed, or found its path taken) the
// predicted ones are taken back and the real ones written, so the log
// ends exactly as if each entry had been written after its change.
#ifndef TOLVA_LOG_AHEAD_H
#define TOLVA_LOG_AHEAD_H

#include <cstdint>
#include <string>
#include <vector>

class PConsole;
class PFileConsole;
namespace TUtils {
class FileSystem;
}

class LogAhead {
 public:
  // run: the install run's action log when log is it, else null; only
  // its entries are made durable ahead (any other console gets the real
  // entries once they are known, as before).
  LogAhead(PConsole& log, PFileConsole* run, TUtils::FileSystem& fs);
  LogAhead(const LogAhead&) = delete;
  LogAhead& operator=(const LogAhead&) = delete;

  // Writes the predicted entries (each the text of one line) and makes
  // them durable. False when they could not be: the change must not be
  // made, and Settle is then called with no entries.
  bool Write(std::vector<std::string> entries);
  // The entries the change really gave (none when it failed or was not
  // made).
  void Settle(const std::vector<std::string>& actual);
  // Makes the entries the run's log holds so far durable, for a change
  // whose entries were written while it was prepared. False when they
  // could not be.
  bool Sync();

 private:
  PConsole& log_;
  PFileConsole* run_;
  TUtils::FileSystem& fs_;
  std::vector<std::string> ahead_;
  int64_t mark_ = -1;  // where the predicted entries begin in the file
  int line_ = 0;       // the console's line count before them
};

#endif  // TOLVA_LOG_AHEAD_H
