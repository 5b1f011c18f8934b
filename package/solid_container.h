// The solid container: the whole record stream cut into blocks, each one
// an independent compressed stream, located by a block table.
//
//   header (20 bytes): "SolidHD\0", u32 version, u32 stamp 0x20121111,
//                      i32 block count
//   table: count entries {outOffset, outSize, inOffset, inSize}
//   compressed blocks, anywhere after the table
//
// The version names the kind: the codec of the blocks and the width of
// the table entries.
//   100  zlib blocks, i32 entries (16 bytes), 1..256 blocks
//   101  zstd blocks, i32 entries, 1..256 blocks
//   200  zlib blocks, i64 entries (32 bytes), 1..65536 blocks
//   201  zstd blocks, i64 entries, 1..65536 blocks
// A reader that lacks a kind does not recognise the header, takes the
// payload for one without a container and fails on the first record with
// the unknown-kind code (-8); so does every reader older than the kind.
//
// The table is validated completely before anything is inflated; the
// blocks are then inflated on several threads, each into its own slice of
// one output buffer.
#ifndef TOLVA_SOLID_CONTAINER_H
#define TOLVA_SOLID_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kSolidHeaderSize = 20;
constexpr int kSolidTableEntrySize = 16;
constexpr int kSolidMaxBlocks = 256;
constexpr uint32_t kSolidVersion = 100;          // zlib, i32 table
constexpr uint32_t kSolidVersionZstd = 101;      // zstd, i32 table
constexpr uint32_t kSolidVersionWide = 200;      // zlib, i64 table
constexpr uint32_t kSolidVersionWideZstd = 201;  // zstd, i64 table
constexpr int kSolidWideEntrySize = 32;
constexpr int kSolidWideMaxBlocks = 65536;
constexpr uint32_t kSolidStamp = 0x20121111u;
constexpr char kSolidMagic[8] = {'S', 'o', 'l', 'i', 'd', 'H', 'D', '\0'};

// Result codes of decompressData.
enum SolidError {
  SOLID_OK = 0,
  SOLID_TRUNCATED = -11,        // shorter than the header or the table
  SOLID_BAD_STAMP = -21,        // wrong stamp, or count outside 1..256
  SOLID_IN_INSIDE_TABLE = -22,  // block data inside the header/table
  SOLID_BAD_OUT_OFFSET = -23,   // negative output offset
  SOLID_OVERLAP = -24,          // two blocks overlap (input or output)
  SOLID_GAP = -25,              // output ranges leave a gap
  SOLID_NO_MEMORY = -26,        // output cannot be allocated
  SOLID_BLOCK_BEYOND = -27,     // a block starts beyond the data
  SOLID_BLOCK_CUT = -28,        // a block's data is cut off
  SOLID_BAD_BLOCK = -29         // a block does not inflate to its size
};

class SolidDecompressor {
 public:
  virtual ~SolidDecompressor();
  // Decodes the container in data (length bytes; bytes after the last
  // block are ignored). On 0, *output receives a new[] array of
  // *outputSize bytes owned by the caller (delete[]). On failure a
  // negative code above; *output is then null. *outputSize may have been
  // set by then and means nothing.
  virtual int decompressData(const unsigned char* data, int length,
                             unsigned char** output, int* outputSize) = 0;
};

// The block-table kind of container. Never instantiated itself.
class StripedSolidDecompressor : public SolidDecompressor {};

class ZlibSolidDecompressor : public StripedSolidDecompressor {
 public:
  ~ZlibSolidDecompressor() override;
  int decompressData(const unsigned char* data, int length,
                     unsigned char** output, int* outputSize) override;
  // decompressData without its 2 GiB limits (any kind, any output size
  // memory allows), through the same uncompressFunc.
  int decompressWide(const unsigned char* data, size_t length, unsigned char** output,
                     uint64_t* outputSize);
  // Inflates one complete zlib stream. destLength holds the capacity on
  // entry and the produced size on return; 0 (Z_OK) is success. Called
  // from several threads at once, so an override must be reentrant.
  virtual int uncompressFunc(unsigned char* dest, unsigned long* destLength,
                             const unsigned char* source, unsigned long sourceLength);
};

// The codec of a container's blocks.
enum class SolidCodec { kZlib, kZstd };

// A container kind: codec and table width.
struct SolidKind {
  SolidCodec codec = SolidCodec::kZlib;
  bool wide = false;  // i64 table entries, up to kSolidWideMaxBlocks blocks
};

// The version field that names kind.
uint32_t solidVersionOf(SolidKind kind);

// Whether this build reads (and writes) blocks of codec: zlib always,
// zstd when built with libzstd. SetSolidCodecAvailable is a test seam
// that makes a build behave as one without the codec.
bool solidCodecAvailable(SolidCodec codec);
void SetSolidCodecAvailable(SolidCodec codec, bool available);

// The kind of the container header at header (available readable bytes)
// when this build reads it: magic, a known version whose codec is
// available, the stamp, and a block count in range for the kind. False
// otherwise (too short, another kind, or a kind this build lacks).
bool solidKindOf(const unsigned char* header, size_t available, SolidKind* kind);

// Bytes of header and table of a container of count blocks of kind.
int64_t solidTableEnd(SolidKind kind, int64_t count);

// Inflates one whole block of codec into dest (capacity in *destLength,
// produced size on return); 0 is success. Reentrant.
int inflateSolidBlock(SolidCodec codec, unsigned char* dest, unsigned long* destLength,
                      const unsigned char* source, unsigned long sourceLength);

// The same decoding with zstd blocks: only the per-block codec differs.
class ZstdSolidDecompressor : public ZlibSolidDecompressor {
 public:
  ~ZstdSolidDecompressor() override;
  int uncompressFunc(unsigned char* dest, unsigned long* destLength,
                     const unsigned char* source, unsigned long sourceLength) override;
};

// One entry of the block table, widened so that sums cannot overflow.
struct SolidBlock {
  int64_t out_offset;
  int64_t out_size;
  int64_t in_offset;
  int64_t in_size;
};

// What decoding a container will do, decided from its header and table
// alone: the blocks in table order, the output size, and the first block
// (in table order) that fails before inflating, with its code. Blocks in
// front of that one are still inflated, and one of them failing gives
// SOLID_BAD_BLOCK instead; first_bad == blocks.size() when none fails
// early.
struct SolidPlan {
  SolidKind kind;
  std::vector<SolidBlock> blocks;
  int64_t out_total = 0;
  size_t first_bad = 0;
  int first_bad_code = 0;
};

// Reads and validates the header and block table of a container of length
// bytes whose first readable bytes are at data (readable must cover the
// table when length does; solidTableEnd tells how much that is). The
// version picks the table width (200 and 201 wide, any other narrow).
// Returns 0 with *plan filled, or the code decompressData gives for a
// header or table fault (-11, -21 .. -25, and -26 for a narrow kind's
// output beyond 2 GiB). A wide table is checked in O(n log n): first every
// block's own offsets in table order (-22, -23), then overlaps (-24).
int planSolidContainer(const unsigned char* data, int64_t readable, int64_t length,
                       SolidPlan* plan);

// Largest number of bytes a narrow container's header and table can take.
constexpr int kSolidMaxTableBytes = kSolidHeaderSize + kSolidTableEntrySize * kSolidMaxBlocks;

// Inflates one complete zlib stream into dest (capacity in *destLength,
// produced size on return), as zlib's uncompress does; 0 is success. Safe
// to call from several threads at once.
int inflateZlibBuffer(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                      unsigned long sourceLength);

// The 64-bit form of decompressData for every kind this build reads: the
// output may reach any size memory allows. Same codes; on 0 *output is a
// new[] array of *outputSize bytes owned by the caller.
int decompressSolidContainer(const unsigned char* data, size_t length, unsigned char** output,
                             uint64_t* outputSize);

// Names of the container kinds this program reads: slot 0 is set to
// "SupportsSolidZlib", slot 1 to "SupportsSolidZstd" (when built with
// zstd) and slot 2 to "SupportsSolidWide" by every getSolidDecompressor
// call.
extern const char* allSolidDecompressors[12];

// A new decompressor (owned by the caller) when the 20 bytes at header
// are a container header of a kind this build reads (see solidKindOf):
// a ZlibSolidDecompressor for zlib blocks, a ZstdSolidDecompressor for
// zstd blocks. Otherwise null. header must have 20 readable bytes; the
// second form checks available first and returns null below 20.
SolidDecompressor* getSolidDecompressor(const unsigned char* header);
SolidDecompressor* getSolidDecompressor(const unsigned char* header, size_t available);

#endif  // TOLVA_SOLID_CONTAINER_H
