// What the scripted front-ends in this folder share: a log console that
// prints each engine log line as "LOG <text>", and the run of a front-end's
// UI on an opened engine. These front-ends are built outside the source
// tree against the installed SDK, so this header uses the installed
// interface only.
#ifndef TOLVA_TESTS_FRONTEND_SUPPORT_H
#define TOLVA_TESTS_FRONTEND_SUPPORT_H

#include <cstdio>
#include <string>

#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "log_collector.h"
#include "pconsole.h"

namespace frontend {

// Prints every log line as "LOG <text>", without its CR, and flushes, so
// the lines keep their place among the output of programs the engine
// starts.
class StdoutConsole : public PConsole {
 public:
  int Write(const char* text, int length) override {
    for (int i = 0; i < length; ++i) {
      if (text[i] == '\r') continue;
      if (text[i] == '\n') {
        std::printf("LOG %s\n", line_.c_str());
        line_.clear();
      } else {
        line_ += text[i];
      }
    }
    std::fflush(stdout);
    return 0;
  }

 private:
  std::string line_;
};

// Discards the log.
class QuietConsole : public PConsole {
 public:
  int Write(const char*, int) override { return 0; }
};

struct RunOutcome {
  int result = -1;      // what RunInstallerUI returned
  int state_error = 0;  // the engine's error state at the end of the UI
};

// Lends the opened engine an error collector, runs ui with console as its
// log, ends the engine and prints "RESULT <result>". With print_errors,
// every collected error is printed first as "ERROR <line>". console and ui
// belong to the caller; the collector is taken back from the engine before
// it goes.
inline RunOutcome RunToEnd(LinuxInstaller& engine, InstallerUI& ui, PConsole& console,
                           bool print_errors = false) {
  LogCollector errors;
  engine.InitErrorLog(&errors);
  RunOutcome run;
  run.result = engine.RunInstallerUI(&ui, &console);
  run.state_error = engine.GetStateError();
  engine.Done();
  engine.InitErrorLog(nullptr);
  if (print_errors) {
    for (int i = 0; i < errors.GetCount(); ++i) std::printf("ERROR %s\n", errors.GetEntry(i));
  }
  std::printf("RESULT %d\n", run.result);
  std::fflush(stdout);
  return run;
}

}  // namespace frontend

#endif  // TOLVA_TESTS_FRONTEND_SUPPORT_H
