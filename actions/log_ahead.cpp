#include "log_ahead.h"

#include <unistd.h>

#include <cerrno>

#include "file_system.h"
#include "pconsole.h"
#include "pstream.h"

LogAhead::LogAhead(PConsole& log, PFileConsole* run, TUtils::FileSystem& fs)
    : log_(log), run_(run != nullptr && run->GetStream() != nullptr ? run : nullptr), fs_(fs) {}

bool LogAhead::Write(std::vector<std::string> entries) {
  ahead_ = std::move(entries);
  mark_ = -1;
  if (run_ == nullptr || ahead_.empty()) return true;
  const int fd = run_->GetStream()->GetFd();
  mark_ = ::lseek(fd, 0, SEEK_END);
  if (mark_ < 0) return false;
  line_ = log_.lineNumber;
  for (const std::string& entry : ahead_) log_.Dump("%s", entry.c_str());
  return fs_.Fsync(fd) == 0;
}

void LogAhead::Settle(const std::vector<std::string>& actual) {
  if (mark_ >= 0) {
    if (actual == ahead_) return;
    // Taken back: the log must not name a change that was not made. Not
    // synced, as the real entries are written after their change.
    const int fd = run_->GetStream()->GetFd();
    if (::ftruncate(fd, mark_) != 0 || ::lseek(fd, 0, SEEK_END) < 0) return;
    log_.lineNumber = line_;
  }
  for (const std::string& entry : actual) log_.Dump("%s", entry.c_str());
}

bool LogAhead::Sync() {
  return run_ == nullptr || fs_.Fsync(run_->GetStream()->GetFd()) == 0;
}
