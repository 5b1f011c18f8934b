// Finding where a package's payload starts, the way the launcher in front
// of it finds it. Apart from the package writer: the engine reads
// launcher packages too (their stored product package), and must not
// pull the compressors in with it.
#include <algorithm>
#include <cstring>

#include "package_file.h"
#include "package_internal.h"
#include "payload_writer.h"

namespace {

constexpr const unsigned char* kMarkerHead = kExportedOffsetHead;
constexpr const char* kMarkerTail = kExportedOffsetTail;  // NUL-terminated
constexpr size_t kMarkerHeadBytes = sizeof(kExportedOffsetHead);
constexpr size_t kMarkerTailBytes = sizeof(kExportedOffsetTail);  // NUL included
constexpr size_t kMarkerBytes = kMarkerHeadBytes + kMarkerTailBytes;

using package_internal::elfLoadRanges;
using package_internal::load16le;
using package_internal::load32le;
using package_internal::load64le;

void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

bool matchesAt(const unsigned char* at, const void* text, size_t length) {
  return std::memcmp(at, text, length) == 0;
}

bool hasPayloadHeaderAt(const unsigned char* package, size_t size,
                        uint64_t offset) {
  if (offset > size || size - offset < kPayloadHeaderBytes) return false;
  const unsigned char* header = package + offset;
  return load32le(header) == kPayloadMagic0 &&
         load32le(header + 4) == kPayloadMagic1 &&
         load32le(header + 8) == kPayloadMagic2;
}

bool insideRanges(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t at,
                  uint64_t bytes) {
  for (const auto& [begin, end] : ranges) {
    if (at >= begin && at < end && end - at >= bytes) return true;
  }
  return false;
}

}  // namespace

bool package_internal::elfLoadRanges(const unsigned char* image, size_t size,
                                     std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                                     bool writable_only) {
  constexpr size_t kElfHeaderBytes = 64;
  constexpr uint32_t kPtLoad = 1;
  constexpr uint32_t kPfWrite = 2;
  if (size < kElfHeaderBytes || std::memcmp(image, "\x7f" "ELF", 4) != 0 ||
      image[4] != 2 || image[5] != 1)
    return false;
  const uint64_t table = load64le(image + 0x20);
  const uint16_t entry_bytes = load16le(image + 0x36);
  const uint16_t entries = load16le(image + 0x38);
  if (entry_bytes < 56 || table > size ||
      (size - table) / entry_bytes < entries)
    return false;
  for (uint16_t i = 0; i < entries; ++i) {
    const unsigned char* entry = image + table + uint64_t{i} * entry_bytes;
    if (load32le(entry) != kPtLoad) continue;
    if (writable_only && (load32le(entry + 4) & kPfWrite) == 0) continue;
    const uint64_t begin = load64le(entry + 8);
    const uint64_t bytes = load64le(entry + 32);
    if (begin > size) continue;
    ranges.emplace_back(begin, begin + std::min<uint64_t>(bytes, size - begin));
  }
  return true;
}

std::optional<uint32_t> LocatePayload(const unsigned char* package, size_t size,
                                      std::string* error) {
  return LocatePayloadInHead(
      package, size,
      [package, size](uint64_t offset) { return hasPayloadHeaderAt(package, size, offset); }, error);
}

std::optional<uint32_t> LocatePayloadInHead(const unsigned char* package, size_t size,
                                            const std::function<bool(uint64_t)>& header_at,
                                            std::string* error) {
  if (header_at(0)) return 0u;
  // Every copy of the marker text, patched or not: the four bytes before
  // the tail are the value.
  std::vector<size_t> copies;
  for (size_t i = kMarkerHeadBytes; i + kMarkerTailBytes <= size;) {
    const void* hit = ::memmem(package + i, size - i, kMarkerTail, kMarkerTailBytes);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - package);
    copies.push_back(at - kMarkerHeadBytes);
    i = at + 1;
  }
  std::vector<std::pair<uint64_t, uint64_t>> loaded;
  std::vector<std::pair<uint64_t, uint64_t>> writable;
  const bool elf = elfLoadRanges(package, size, loaded, false) &&
                   elfLoadRanges(package, size, writable, true);
  std::vector<size_t> image_copies;
  uint64_t image_end = 0;
  if (elf) {
    // The launcher reads the copy its loader maps; copies outside the
    // loaded segments (debugging data) are never read by anyone.
    for (size_t at : copies) {
      if (insideRanges(loaded, at, kMarkerBytes)) image_copies.push_back(at);
    }
    for (const auto& range : loaded) image_end = std::max(image_end, range.second);
  } else {
    // Without segments, the image is whatever lies before the payload
    // the first patched copy points at.
    for (size_t at : copies) {
      if (matchesAt(package + at, kMarkerHead, kMarkerHeadBytes)) continue;
      const uint32_t offset = load32le(package + at);
      if (offset >= at + kMarkerBytes && header_at(offset)) {
        image_end = offset;
        break;
      }
    }
    for (size_t at : copies) {
      if (at < image_end) image_copies.push_back(at);
    }
  }
  if (image_copies.empty()) {
    setError(error, copies.empty() ? "no payload found (neither at offset 0 nor behind a "
                                     "patched launcher image)"
                 : elf ? "no payload-offset marker in the launcher image's loaded segments"
                       : "no payload-offset marker points at a payload header");
    return std::nullopt;
  }
  if (image_copies.size() > 1) {
    setError(error, "the launcher image holds the payload-offset marker " +
                        std::to_string(image_copies.size()) +
                        " times; the launcher reads only one, so a reader could be shown "
                        "another payload than the one that runs");
    return std::nullopt;
  }
  const size_t at = image_copies.front();
  if (elf && !insideRanges(writable, at, kMarkerBytes)) {
    setError(error, "the payload-offset marker lies in read-only data, where the launcher "
                    "does not read it");
    return std::nullopt;
  }
  if (matchesAt(package + at, kMarkerHead, kMarkerHeadBytes)) {
    setError(error, "a launcher image without payload (its payload offset was never patched)");
    return std::nullopt;
  }
  const uint32_t offset = load32le(package + at);
  if (offset < image_end || !header_at(offset)) {
    setError(error, "the payload offset " + std::to_string(offset) +
                        " does not point at a payload header behind the launcher image");
    return std::nullopt;
  }
  return offset;
}

