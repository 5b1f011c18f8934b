// Fuzz harness for the engine's look into a launcher package for its
// stored product package: locating the payload behind an image (ELF or
// not), walking its records, and loading and fetching the product package
// from the range found, which must lie inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "payload.h"
#include "stored_product.h"

namespace {
constexpr size_t kMaxInput = 256 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const int fd = memfd_create("package", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  int64_t begin = -1, end = -1;
  const int rc = FindStoredProduct(fd, &begin, &end);
  if (rc == 0) {
    if (begin < 0 || begin > end || end > static_cast<int64_t>(size)) __builtin_trap();
    PayloadArchive archive;
    archive.SetWindow(1, 1);
    if (archive.LoadRange(fd, begin, end) == 0) {
      for (int i = 0; i < archive.Count(); ++i) {
        int got = 0;
        TUtils::PtrArray<unsigned char> contents;
        if (archive.Fetch(i, got, contents, nullptr) == 0 && contents[got] != 0) __builtin_trap();
      }
    }
  } else if (rc > 1 || begin != -1) {
    __builtin_trap();
  }
  close(fd);
  return 0;
}
