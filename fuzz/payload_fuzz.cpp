// Fuzz harness for payload loading: header check, solid container, record
// walk, and fetching every record the walk accepted. The first input byte
// chooses whether a valid payload header is put in front of the rest, so
// the fuzzer spends its time behind the magic words as well as on them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "package_file.h"
#include "payload.h"

namespace {
// Inputs are kept small: a solid container may inflate to about a
// thousand times its size.
constexpr size_t kMaxInput = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const bool add_header = (data[0] & 1) != 0;
  std::vector<unsigned char> bytes;
  if (add_header) {
    bytes.resize(kPayloadHeaderSize);
    writePayloadHeader(bytes.data());
  }
  bytes.insert(bytes.end(), data + 1, data + size);

  PayloadArchive archive;
  if (archive.LoadMemory(bytes.data(), bytes.size()) != 0) return 0;
  for (int i = 0; i < archive.Count(); ++i) {
    int got = 0;
    TUtils::PtrArray<unsigned char> contents;
    unsigned char md5[16];
    if (archive.Fetch(i, got, contents, md5) == 0 && contents[got] != 0) __builtin_trap();
    if (archive.FindAlias(archive.Files()[i].alias) < i) __builtin_trap();
  }
  return 0;
}
