// The launcher's check of its own package (the MD5 trailer, then the
// signature stage) on a thread of its own, beside the extraction that
// follows it. Nothing extracted is run or handed on before the verdict:
// the launcher waits for it before the first front-end test run. Until
// then everything the launcher says is held back, so that the user reads
// exactly what a check done first would have let through: on success the
// check's own messages and then what was held; on failure only the
// failure.
#ifndef TOLVA_LAUNCHER_PACKAGE_CHECK_H
#define TOLVA_LAUNCHER_PACKAGE_CHECK_H

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "launcher_options.h"

// Standard output for the launcher's messages, each written and flushed
// whole, from any thread. While held, messages are kept in order instead.
class HeldOutput {
 public:
  void Say(std::string_view text);
  // From now on messages are kept.
  void Hold();
  // Writes first, then what was kept; messages go straight out again.
  void Release(std::string_view first);
  // Forgets what was kept; messages go straight out again.
  void Drop();
  bool Holding() const;

 private:
  mutable std::mutex mutex_;
  bool holding_ = false;
  std::string held_;
};

class PackageCheck {
 public:
  // Finish's result when the check was given up for a stop request.
  static constexpr int kAbandoned = 1;

  PackageCheck() = default;
  ~PackageCheck();  // gives up a check still running and waits for it
  PackageCheck(const PackageCheck&) = delete;
  PackageCheck& operator=(const PackageCheck&) = delete;

  // Holds out and starts checking image (a path the launcher can open
  // again, /proc/self/exe) as the start-up would: the trailer first, then
  // checkLauncherSignature with options, which must outlive the check.
  // A passing check releases out at once with its own messages ("OK." and
  // the signature stage's), so progress is shown live from then on. When
  // no thread can be started the check runs here, before returning.
  void Start(const char* image, const LauncherOptions& options, HeldOutput* out);
  bool Started() const { return started_; }
  // True once the check has failed (its verdict is still Finish's to
  // report): work that only a passing package needs can stop early.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

  // Waits for the verdict; give_up stops a check still hashing. 0 when
  // the package passed (*signer as checkLauncherSignature gives it);
  // kAbandoned when it was given up before a verdict (what was held is
  // dropped); otherwise the exit status of the failure (-26 for the
  // trailer, the signature stage's own), after what was held was dropped
  // and the failure's messages were written. Start may be called again
  // afterwards.
  int Finish(bool give_up, std::string* signer);

 private:
  static void* Main(void* self);
  void Check();

  const char* image_ = nullptr;
  const LauncherOptions* options_ = nullptr;
  HeldOutput* out_ = nullptr;
  pthread_t thread_{};
  bool started_ = false;
  bool threaded_ = false;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> failed_{false};
  // Written by the check before it ends, read after the join.
  bool abandoned_ = false;
  int status_ = 0;
  std::string signer_;
  std::string failure_;  // the messages of a failed check
};

#endif  // TOLVA_LAUNCHER_PACKAGE_CHECK_H
