// Finding the stored product package of a launcher package; see
// stored_product.h.
#include "stored_product.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "package_file.h"
#include "package_internal.h"
#include "payload.h"
#include "payload_stream.h"
#include "payload_writer.h"

namespace {

using package_internal::load16le;
using package_internal::load32le;
using package_internal::load64le;
using package_internal::readAt;

constexpr size_t kFirstBytes = 64u << 10;
// A launcher image is a few MiB; more is no launcher of ours, and reading
// it would only cost memory.
constexpr uint64_t kMaxImageBytes = 64u << 20;
// What a non-ELF image may be searched over for its payload offset.
constexpr uint64_t kOtherImageBytes = 16u << 20;

// The end of the last loaded segment of a 64-bit little-endian ELF image
// whose program headers lie in first; 0 when first holds no such image.
uint64_t elfLoadedEnd(const unsigned char* first, size_t n) {
  if (n < 64 || std::memcmp(first, "\x7f" "ELF", 4) != 0 || first[4] != 2 || first[5] != 1) return 0;
  const uint64_t table = load64le(first + 0x20);
  const uint16_t entry_bytes = load16le(first + 0x36);
  const uint16_t entries = load16le(first + 0x38);
  if (entry_bytes < 56 || table > n || (n - table) / entry_bytes < entries) return 0;
  uint64_t end = 0;
  for (uint16_t i = 0; i < entries; ++i) {
    const unsigned char* entry = first + table + uint64_t{i} * entry_bytes;
    if (load32le(entry) != 1) continue;  // PT_LOAD
    const uint64_t offset = load64le(entry + 8);
    const uint64_t bytes = load64le(entry + 32);
    if (offset > kMaxImageBytes || bytes > kMaxImageBytes) return 0;
    end = std::max(end, offset + bytes);
  }
  return end;
}

}  // namespace

int FindStoredProduct(int fd, int64_t* begin, int64_t* end) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(size, kFirstBytes)));
  if (!readAt(fd, head.data(), head.size(), 0)) return 1;
  if (checkPayloadHeader(head.data(), head.size()) == 0) return 1;  // a package as it is

  const uint64_t loaded_end = elfLoadedEnd(head.data(), head.size());
  const uint64_t image_bytes = std::min(size, loaded_end != 0 ? loaded_end : kOtherImageBytes);
  if (image_bytes > kMaxImageBytes || image_bytes == 0) return 1;
  // Mapped rather than read: the image is searched once and dropped.
  void* mapped = ::mmap(nullptr, static_cast<size_t>(image_bytes), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return 1;
  const auto header_at = [fd, size](uint64_t offset) {
    unsigned char bytes[kPayloadHeaderSize];
    if (offset > size || size - offset < sizeof bytes) return false;
    return readAt(fd, bytes, sizeof bytes, static_cast<int64_t>(offset)) &&
           checkPayloadHeader(bytes, sizeof bytes) == 0;
  };
  const std::optional<uint32_t> offset = LocatePayloadInHead(
      static_cast<const unsigned char*>(mapped), static_cast<size_t>(image_bytes), header_at);
  ::munmap(mapped, static_cast<size_t>(image_bytes));
  if (!offset || *offset == 0) return 1;

  // The launcher package's own records, as its launcher walks them: the
  // last one under the alias is the one it extracts (or hands over).
  PayloadStream walk;
  int rc = walk.OpenRange(fd, *offset, static_cast<int64_t>(size));
  if (rc != 0) return rc;
  if (walk.IsSolid()) return 1;
  PACKEDFILEHEADER header;
  bool found = false;
  uint32_t kind = 0;
  uint64_t position = 0;
  uint32_t bytes = 0;
  while ((rc = walk.Next(&header)) == 1) {
    if (std::strcmp(header.alias, kProductAlias) != 0) continue;
    found = true;
    kind = header.kind;
    position = walk.RecordPosition();
    bytes = header.storedSize;
  }
  if (rc != 0) return rc;
  if (!found || kind != kRecordStored) return 1;
  // The walk checked that the record's bytes lie inside the payload.
  *begin = static_cast<int64_t>(*offset) + kPayloadHeaderSize + static_cast<int64_t>(position) +
           kRecordHeaderSize;
  *end = *begin + bytes;
  return 0;
}
