// The package file as a whole: the launcher image, the payload behind it
// and the integrity trailer at the end.
//
//   [0, P)        launcher image; its exportedoffset array carries P
//   [P, P + 64)   payload header (three magic words, then ignored bytes)
//   [P + 64, ..)  solid container or raw record stream
//   tail          "v2sum: " or "MD5SUM: " followed by 16 digest bytes
//
// Sizes and offsets are signed 32-bit: a package is smaller than 2 GiB.
#ifndef TOLVA_PACKAGE_FILE_H
#define TOLVA_PACKAGE_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- exportedoffset ----

// The 20-byte array the packaging tool patches: as built it holds "_BIN"
// followed by "ARYIMAGEOFFSET_" and a zero byte; the tool overwrites the
// first four bytes with the payload offset P (u32, little-endian). The
// two halves are kept apart everywhere else so that the whole text occurs
// exactly once in a launcher image, inside exportedoffset.
constexpr int kExportedOffsetSize = 20;
constexpr unsigned char kExportedOffsetHead[4] = {0x5F, 0x42, 0x49, 0x4E};
// The remaining text, "ARYIMAGEOFFSET_" and the zero byte, is spelled in
// payload_writer.h only: headers the launcher includes must not put a
// second copy of it into the launcher image.

// Lives in the launcher's writable data so that the packaging tool finds
// it in the image. Defined in package_file.cpp.
extern char exportedoffset[kExportedOffsetSize];

// Reads P from exportedoffset. False while the array still starts with
// the marker (an image without payload).
bool getExportedPayloadOffset(uint32_t* offset);

// Same decision over four bytes taken from any image.
bool payloadOffsetFromMarker(const unsigned char bytes[4], uint32_t* offset);

// Offset of the first complete, unpatched marker (head, tail and zero
// byte) in an image, or -1. Used by the packaging tool to patch a copy of
// the launcher; defined with the package writer (payload_writer.cpp).
long findExportedOffsetMarker(const unsigned char* image, size_t size);

// ---- payload header ----

constexpr int kPayloadHeaderSize = 64;
constexpr uint32_t kPayloadMagic0 = 0x63276327u;
constexpr uint32_t kPayloadMagic1 = 0x75092612u;
constexpr uint32_t kPayloadMagic2 = 0x78011813u;

// Checks the three magic words at the start of a payload: 0, or -5, -6,
// -7 for the first wrong word. A payload shorter than its header gives -4.
int checkPayloadHeader(const unsigned char* payload, size_t size);

// Writes the 64-byte header (magic words, zeros after them).
void writePayloadHeader(unsigned char header[kPayloadHeaderSize]);

// ---- integrity trailer ----

constexpr char kTrailerMarkerV2[] = "v2sum: ";     // digest from offset 5000
constexpr char kTrailerMarkerFull[] = "MD5SUM: ";  // digest from offset 0
constexpr int kTrailerV2Skip = 5000;
constexpr int kTrailerScanWindow = 20000;
constexpr int kTrailerMinFileSize = 24;

// Text pointers naming the trailer kinds this program reads; slot 0 is
// set to "SupportsSignedInstallers" by every verifyFileMD5Checksum call,
// which keeps the text in every launcher image.
extern const char* checksummingSignatures[12];

// True only when the last 20000 bytes of the file hold a trailer marker
// (the one nearest the end wins) whose digest matches the covered range.
// Any failure (unreadable file, no marker, empty range, short read,
// mismatch) is false; nothing is changed. With cancel, the hashing stops
// early (false) once *cancel is set, so a caller that checks on another
// thread can give up on it.
bool verifyFileMD5Checksum(const char* path, const std::atomic<bool>* cancel = nullptr);

#endif  // TOLVA_PACKAGE_FILE_H
