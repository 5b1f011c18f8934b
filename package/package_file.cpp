// Package-level pieces: the payload-offset marker in the launcher image,
// the payload header check and the whole-file MD5 trailer check.
#include "package_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "file_utils.h"
#include "md5.h"
#include "package_internal.h"

// Spelled as one literal only here, so the packaging tool finds this array
// and nothing else.
char exportedoffset[kExportedOffsetSize] = "_BINARYIMAGEOFFSET_";

const char* checksummingSignatures[12];

namespace {

using package_internal::load32le;
using package_internal::store32le;

constexpr char kSignedInstallersText[] = "SupportsSignedInstallers";
// The digest is fed 4096 bytes at a time, but the file is read 32 KiB at
// a time straight into our buffer: one system call per 4 KiB costs about
// a tenth of the hashing speed, and a larger stdio buffer would add a copy.
constexpr int kHashChunk = 4096;
constexpr int kReadChunk = 32768;

using InstallerFileUtils::FileHandle;

bool readExactly(FILE* f, unsigned char* buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

}  // namespace

bool payloadOffsetFromMarker(const unsigned char bytes[4], uint32_t* offset) {
  if (std::memcmp(bytes, kExportedOffsetHead, 4) == 0) return false;
  if (offset != nullptr) *offset = load32le(bytes);
  return true;
}

bool getExportedPayloadOffset(uint32_t* offset) {
  // Read through volatile: the value is patched into the file after
  // linking, so the initialiser must never be folded in.
  const volatile char* src = exportedoffset;
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(src[i]);
  return payloadOffsetFromMarker(bytes, offset);
}

int checkPayloadHeader(const unsigned char* payload, size_t size) {
  if (payload == nullptr || size < static_cast<size_t>(kPayloadHeaderSize)) return -4;
  if (load32le(payload) != kPayloadMagic0) return -5;
  if (load32le(payload + 4) != kPayloadMagic1) return -6;
  if (load32le(payload + 8) != kPayloadMagic2) return -7;
  return 0;
}

void writePayloadHeader(unsigned char header[kPayloadHeaderSize]) {
  std::memset(header, 0, kPayloadHeaderSize);
  store32le(header, kPayloadMagic0);
  store32le(header + 4, kPayloadMagic1);
  store32le(header + 8, kPayloadMagic2);
}

bool verifyFileMD5Checksum(const char* path, const std::atomic<bool>* cancel) {
  checksummingSignatures[0] = kSignedInstallersText;
  if (path == nullptr) return false;
  FileHandle file(InstallerFileUtils::fopen(path, "rb"));
  if (!file) return false;
  FILE* f = file.get();

  if (fseeko(f, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(f);
  if (size < kTrailerMinFileSize) return false;

  const size_t n = size < kTrailerScanWindow ? static_cast<size_t>(size) : kTrailerScanWindow;
  unsigned char tail[kTrailerScanWindow];
  if (fseeko(f, size - static_cast<off_t>(n), SEEK_SET) != 0) return false;
  if (!readExactly(f, tail, n)) return false;

  const size_t full_len = sizeof(kTrailerMarkerFull) - 1;
  const size_t v2_len = sizeof(kTrailerMarkerV2) - 1;
  const char* marker = nullptr;
  size_t marker_len = 0;
  size_t hit = 0;
  for (size_t i = n; i-- > 0;) {
    if (i + full_len <= n && std::memcmp(tail + i, kTrailerMarkerFull, full_len) == 0) {
      marker = kTrailerMarkerFull;
      marker_len = full_len;
    } else if (i + v2_len <= n && std::memcmp(tail + i, kTrailerMarkerV2, v2_len) == 0) {
      marker = kTrailerMarkerV2;
      marker_len = v2_len;
    }
    if (marker != nullptr) {
      hit = i;
      break;
    }
  }
  if (marker == nullptr) return false;

  const off_t pos = size - static_cast<off_t>(n) + static_cast<off_t>(hit);
  const off_t start = marker == kTrailerMarkerV2 ? kTrailerV2Skip : 0;
  if (pos - start <= 0) return false;

  if (fseeko(f, start, SEEK_SET) != 0) return false;
  MD5Context ctx;
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kReadChunk]);
  for (off_t left = pos - start; left > 0;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    const size_t want = left < kReadChunk ? static_cast<size_t>(left) : kReadChunk;
    if (!readExactly(f, chunk.get(), want)) return false;
    for (size_t at = 0; at < want; at += kHashChunk) {
      const size_t piece = want - at < kHashChunk ? want - at : kHashChunk;
      MD5Update(&ctx, chunk.get() + at, static_cast<uint32_t>(piece));
    }
    left -= static_cast<off_t>(want);
  }
  unsigned char computed[16];
  MD5Final(computed, &ctx);

  // The marker is read again from the file: the tail buffer was only the
  // search.
  unsigned char seen[8];
  if (!readExactly(f, seen, marker_len) || std::memcmp(seen, marker, marker_len) != 0) return false;
  unsigned char stored[16];
  if (!readExactly(f, stored, sizeof stored)) return false;
  return std::memcmp(stored, computed, sizeof stored) == 0;
}
