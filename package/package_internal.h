// Helpers shared by the package readers and writer: every multi-byte field
// of the package formats is little-endian and is decoded through these,
// never by casting a struct onto file bytes.
#ifndef TOLVA_PACKAGE_INTERNAL_H
#define TOLVA_PACKAGE_INTERNAL_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace package_internal {

inline uint32_t load32le(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline int32_t loadI32le(const unsigned char* p) { return static_cast<int32_t>(load32le(p)); }

inline uint16_t load16le(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint64_t load64le(const unsigned char* p) {
  return static_cast<uint64_t>(load32le(p)) | static_cast<uint64_t>(load32le(p + 4)) << 32;
}

inline void store32le(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Upper bound of what n bytes of zlib stream can inflate to (a deflate
// match of 258 bytes costs at least two bits), generous on purpose.
inline uint64_t maxInflatedSize(uint64_t compressed) { return compressed * 1040 + 1024; }

// Whether a record of kind may appear in a record stream: a file record,
// the end record, and a stored record outside a solid container (inside
// one every record is raw already, and the kind would name nothing).
constexpr bool knownRecordKind(uint32_t kind, bool solid) {
  return kind == 0x63270010u || kind == 0x63270003u || (kind == 0x63270011u && !solid);
}

// Output room a record's inflate gets beyond the size the record states.
constexpr uint32_t kInflateSlack = 1024;

// pread until done; false on an error or the end of the file.
inline bool readAt(int fd, unsigned char* out, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// File ranges [begin, end) of the loadable segments (only the writable
// ones when writable_only) of a 64-bit little-endian ELF image, cut at
// size. False when the image is not one or its program header table does
// not lie inside it. Defined in payload_locate.cpp.
bool elfLoadRanges(const unsigned char* image, size_t size,
                   std::vector<std::pair<uint64_t, uint64_t>>& ranges, bool writable_only);

}  // namespace package_internal

#endif  // TOLVA_PACKAGE_INTERNAL_H
