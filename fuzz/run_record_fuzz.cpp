// Fuzz harness: the run record reader on arbitrary file contents. Reading
// must end in a record or a refusal, never a crash; a record that reads
// back is written again and must read back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SystemPaths.h"
#include "file_system.h"
#include "run_journal.h"

namespace {

bool Same(const RunRecord& a, const RunRecord& b) {
  return a.kind == b.kind && a.product == b.product && a.log == b.log && a.logTemp == b.logTemp &&
         a.archive == b.archive && a.archiveTemp == b.archiveTemp &&
         a.recordDirs.size() == b.recordDirs.size() && a.prevArchive == b.prevArchive &&
         a.prevDirs == b.prevDirs && a.kept.size() == b.kept.size() &&
         a.modes.size() == b.modes.size() && a.registered == b.registered &&
         a.logCopy == b.logCopy && a.restored == b.restored && a.saved == b.saved &&
         a.temps == b.temps && a.locks == b.locks;
}

// The harness's folder; empty between inputs, it goes when the harness
// exits.
std::string& Folder() {
  static std::string folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const std::string folder = [] {
    std::string pattern = SystemPaths::Current().TempFolder() + "/run_record_fuzz_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    Folder() = pattern;
    std::atexit([] { rmdir(Folder().c_str()); });
    return pattern;
  }();
  const std::string path = folder + "/record";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  RunRecord record;
  if (RunJournal::Read(path, record)) {
    const std::string again = folder + "/again";
    // Values with a line end cannot come from a line; they are not written.
    if (RunJournal::Write(TUtils::FileSystem::Posix(), again, record) != 0) std::abort();
    RunRecord back;
    if (!RunJournal::Read(again, back) || !Same(record, back)) std::abort();
    RunJournal::Remove(TUtils::FileSystem::Posix(), again);
  }
  unlink(path.c_str());
  return 0;
}
