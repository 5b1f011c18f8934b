// Fuzz harness: restoring a backup archive from arbitrary bytes. Names in
// the archive are paths anywhere, so every change goes to a file system
// that refuses it; the reader itself must end in 0 or -1, never a crash,
// an over-read or a huge allocation.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup_file.h"
#include "fuzz_file_system.h"
#include "pconsole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const ScratchFile scratch("backup_fuzz");
  if (!scratch.write(data, size)) return 0;
  const std::string& path = scratch.path;
  ReadOnlyFileSystem fs;
  BackupFile archive(fs);
  if (archive.OpenArchive(path.c_str()) == 0) {
    PFileConsole silent;
    archive.unpackAll(silent, nullptr);
  }
  archive.Finish();
  return 0;
}
