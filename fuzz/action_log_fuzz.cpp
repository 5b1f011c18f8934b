// Fuzz harness: reading the variables block and the entries of an action
// log from arbitrary bytes. Any input must end in a result, a raised
// InstallerError, or nothing found - never a crash or an over-read.
#include <cstdint>
#include <cstdio>
#include <string>

#include "LinuxInstaller.h"
#include "action_log.h"
#include "errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  LinuxInstaller engine(0, false, nullptr, nullptr);
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  try {
    engine.initValuesFromLogFile(f);
  } catch (const InstallerError&) {
  }
  // Walk the entries the way the uninstall passes read them.
  std::rewind(f);
  std::string line;
  while (ActionLog::ReadLine(f, line)) {
    std::string_view fields[3];
    ActionLog::SplitFields(ActionLog::EntryText(line), fields, 3);
    int count = 0;
    ActionLog::ParseCount(line, count);
  }
  std::fclose(f);
  return 0;
}
