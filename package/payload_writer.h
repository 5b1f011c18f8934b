// Building packages: the payload (64-byte header, packed-file records, end
// record, optionally inside a solid container), the integrity trailer and
// the payload offset patched into a launcher image. Used by tolva-pack and
// by tests that need a real package to read.
//
// Everything works in memory; the caller writes the result to disk.
#ifndef TOLVA_PACKAGE_PAYLOAD_WRITER_H
#define TOLVA_PACKAGE_PAYLOAD_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "solid_container.h"

// The text after the four head bytes of `exportedoffset`, terminator
// included in its size. Kept out of the headers the launcher includes, so
// that the launcher image holds it only inside that array.
constexpr char kExportedOffsetTail[] = "ARYIMAGEOFFSET_";
static_assert(4 + sizeof(kExportedOffsetTail) == 20, "marker size");

// Sizes and offsets of a package are read as signed 32-bit values, so a
// package (and a solid record stream) must stay below 2 GiB: every size
// checked against this limit must be smaller than it.
constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 31;

// Capacities of the record header's text fields, terminator included.
constexpr size_t kRecordFileNameBytes = 300;
constexpr size_t kRecordAliasBytes = 276;
constexpr size_t kRecordHeaderBytes = 608;
constexpr size_t kPayloadHeaderBytes = 64;

// Largest block count a solid container may hold: the narrow kind holds
// up to 256, the wide kind up to 65536.
constexpr int kMaxSolidBlocks = 256;
constexpr int kMaxWideSolidBlocks = 65536;

// A solid record stream of this many bytes or more needs the wide kind:
// the narrow table's offsets and sizes are signed 32-bit.
constexpr uint64_t kNarrowSolidLimit = uint64_t{1} << 31;

// A packed file's size is a u32 of its record header.
constexpr uint64_t kMaxPackedFileBytes = (uint64_t{1} << 32) - 1;

constexpr int kDefaultZlibLevel = 6;
constexpr int kDefaultZstdLevel = 19;

// How a solid record stream is stored.
struct SolidFormat {
  SolidCodec codec = SolidCodec::kZlib;
  int level = kDefaultZlibLevel;  // zlib 0 to 9, zstd 1 to 22
  // Streams of this many bytes or more (or cut into more than 256 blocks)
  // get the wide kind; tests lower it to make one from a small fixture.
  uint64_t wide_from = kNarrowSolidLimit;
};

// False with *error when the build cannot write codec or level is out of
// its range.
bool CheckSolidFormat(const SolidFormat& format, std::string* error);

// The container kind a stream of stream_bytes in blocks blocks gets.
SolidKind SolidKindFor(const SolidFormat& format, uint64_t stream_bytes, size_t blocks);

// Compresses one block into *out (replacing it); false when the codec
// fails. Reentrant.
bool CompressSolidBlock(const SolidFormat& format, const unsigned char* data, size_t size,
                        std::vector<unsigned char>* out);

// Memory one compressor of format takes for a block of block_bytes.
uint64_t SolidCompressorBytes(const SolidFormat& format, uint64_t block_bytes);

// The container header and table for table (in table order), in
// solidTableEnd(kind, table.size()) bytes appended to out.
void AppendSolidHead(SolidKind kind, const std::vector<SolidBlock>& table,
                     std::vector<unsigned char>* out);

// Collects packed files in the order they are added and builds the payload.
// Records keep that order; when two share an alias, readers use the later.
class PayloadWriter {
 public:
  // size_limit caps the record stream and the built payload; tests lower it
  // to exercise the refusal without gigabytes of input.
  explicit PayloadWriter(uint64_t size_limit = kMaxPackageBytes);

  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;

  // Adds one file. Fails (false, reason in *error when error is not null)
  // when the alias needs 276 bytes or more, the file name 300 bytes or more
  // (terminator included), the file name is empty, or the record stream
  // would reach the size limit. The writer keeps its own copy of bytes.
  bool AddFile(const std::string& alias, const std::string& file_name,
               std::vector<unsigned char> bytes, std::string* error = nullptr);

  // The same for a file stored as it is: without a solid container its
  // record is a stored one (its bytes a plain range of the payload); in a
  // solid container it is a file record like any other.
  bool AddStoredFile(const std::string& alias, const std::string& file_name,
                     std::vector<unsigned char> bytes, std::string* error = nullptr);

  // Number of files added so far.
  size_t FileCount() const { return files_.size(); }

  // Size of the uncompressed record stream (every header, the raw contents,
  // the end record).
  uint64_t RecordStreamBytes() const;

  // Builds the payload, starting with its 64-byte header. solid_blocks 0
  // stores each file as its own zlib stream; 1 to 256 stores the record
  // stream as one solid container cut into that many nearly equal blocks
  // (fewer when the stream has fewer bytes than blocks). level is the zlib
  // level, 0 to 9. threads 0 means one per processor; the output does not
  // depend on it. Returns std::nullopt with *error set when an argument is
  // out of range, zlib fails, or the payload would reach the size limit.
  std::optional<std::vector<unsigned char>> Build(
      int solid_blocks, int level, unsigned threads = 0,
      std::string* error = nullptr) const;

  // The same with the blocks' codec and level in format: solid_blocks 0
  // still stores each file as its own zlib stream (a codec other than
  // zlib is then refused); up to 65536 blocks, more than 256 (or a stream
  // of format.wide_from bytes) giving the wide kind.
  std::optional<std::vector<unsigned char>> Build(
      int solid_blocks, const SolidFormat& format, unsigned threads = 0,
      std::string* error = nullptr) const;

 private:
  struct File {
    std::string alias;
    std::string file_name;
    std::vector<unsigned char> bytes;
    bool stored;
  };

  // False, with *error set, when a payload of total bytes reaches the limit.
  bool withinSizeLimit(uint64_t total, std::string* error) const;

  uint64_t size_limit_;
  uint64_t content_bytes_ = 0;
  std::vector<File> files_;
};

// A block count for a solid record stream of the given size that keeps
// blocks around 4 MiB so they compress in parallel: 1 to 256 below
// kNarrowSolidLimit, so that the stream keeps the narrow kind every
// reader has; above it one block per 4 MiB (the wide kind), so that
// readers keep inflating in small blocks at any size.
int ChooseSolidBlocks(uint64_t record_stream_bytes);
// The same for codec: zstd blocks of about 8 MiB, which its high levels
// use to come within a few percent of one zstd stream of the whole tree.
int ChooseSolidBlocks(uint64_t record_stream_bytes, SolidCodec codec);

enum class TrailerKind {
  kNone,
  kV2,   // "v2sum: ", digest of bytes 5000 up to the marker
  kMd5,  // "MD5SUM: ", digest of bytes 0 up to the marker
};

// Marker text of a trailer kind, empty for kNone.
std::string TrailerMarker(TrailerKind kind);

// Appends the trailer to a complete package. Fails (false, *error, the
// package unchanged) when the range the digest covers would be empty (for
// kV2 a package of 5000 bytes or fewer, for kMd5 an empty one): a reader
// never accepts such a trailer.
bool AppendTrailer(std::vector<unsigned char>& package, TrailerKind kind,
                   std::string* error = nullptr);

// Offset of the still unpatched `exportedoffset` array (its 20-byte
// marker text) in a launcher image. Fails when the image holds the marker
// not exactly once: a missing marker is an image that cannot carry a
// payload, or one already packed; several would leave the launcher
// reading an unpatched copy.
std::optional<size_t> FindExportedOffset(const unsigned char* image,
                                         size_t size,
                                         std::string* error = nullptr);

// Overwrites the first four bytes of the image's `exportedoffset` with
// payload_offset, little-endian. Same failures as FindExportedOffset.
bool PatchExportedOffset(std::vector<unsigned char>& image,
                         uint32_t payload_offset,
                         std::string* error = nullptr);

// Where the payload of a package starts, found the way the launcher in
// front of it will find it: 0 when the file begins with the payload
// header; otherwise the value of the image's one `exportedoffset` copy.
// In an ELF image that is the copy in its loaded segments, which must lie
// in writable data; in any other image, the copies before the payload.
// std::nullopt with *error set when there is no payload, the value does
// not point at a payload header behind the image, or the image holds more
// than one copy of the marker text (a reader could otherwise be shown a
// decoy payload while the launcher runs another).
std::optional<uint32_t> LocatePayload(const unsigned char* package,
                                      size_t size, std::string* error = nullptr);

// The same over the first size bytes of a package too large to hold,
// which must cover the launcher image (in an ELF image, its loaded
// segments): header_at(offset) tells whether the file holds a payload
// header at offset, wherever that lies.
std::optional<uint32_t> LocatePayloadInHead(const unsigned char* head, size_t size,
                                            const std::function<bool(uint64_t)>& header_at,
                                            std::string* error = nullptr);

// Assembles a whole package: image (or nothing) + payload + trailer, with
// `exportedoffset` patched when an image is given. Fails with *error when
// the image has no usable marker, the result would reach kMaxPackageBytes,
// or the trailer cannot be appended.
std::optional<std::vector<unsigned char>> AssemblePackage(
    const std::vector<unsigned char>* launcher_image,
    const std::vector<unsigned char>& payload, TrailerKind trailer,
    std::string* error = nullptr);

#endif  // TOLVA_PACKAGE_PAYLOAD_WRITER_H
