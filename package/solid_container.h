// The solid container: the whole record stream cut into up to 256 blocks,
// each one an independent zlib stream, located by a block table.
//
//   header (20 bytes): "SolidHD\0", u32 version 100, u32 stamp 0x20121111,
//                      i32 block count 1..256
//   table: count x {i32 outOffset, i32 outSize, i32 inOffset, i32 inSize}
//   compressed blocks, anywhere after the table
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
constexpr uint32_t kSolidVersion = 100;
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
  // Inflates one complete zlib stream. destLength holds the capacity on
  // entry and the produced size on return; 0 (Z_OK) is success. Called
  // from several threads at once, so an override must be reentrant.
  virtual int uncompressFunc(unsigned char* dest, unsigned long* destLength,
                             const unsigned char* source, unsigned long sourceLength);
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
  std::vector<SolidBlock> blocks;
  int64_t out_total = 0;
  size_t first_bad = 0;
  int first_bad_code = 0;
};

// Reads and validates the header and block table of a container of length
// bytes whose first readable bytes are at data (readable must cover the
// table when length does). Returns 0 with *plan filled, or the code
// decompressData gives for a header or table fault (-11, -21 .. -25, and
// -26 for an output beyond 2 GiB).
int planSolidContainer(const unsigned char* data, int64_t readable, int64_t length,
                       SolidPlan* plan);

// Largest number of bytes a container's header and table can take.
constexpr int kSolidMaxTableBytes = kSolidHeaderSize + kSolidTableEntrySize * kSolidMaxBlocks;

// Inflates one complete zlib stream into dest (capacity in *destLength,
// produced size on return), as zlib's uncompress does; 0 is success. Safe
// to call from several threads at once.
int inflateZlibBuffer(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                      unsigned long sourceLength);

// Names of the container kinds this program reads; slot 0 is set to
// "SupportsSolidZlib" by every getSolidDecompressor call.
extern const char* allSolidDecompressors[12];

// A new decompressor (owned by the caller) when the 20 bytes at header
// are a container header: "SolidHD\0", version 100, the stamp, a block
// count in 1..256. Otherwise null. header must have 20 readable bytes;
// the second form checks available first and returns null below 20.
SolidDecompressor* getSolidDecompressor(const unsigned char* header);
SolidDecompressor* getSolidDecompressor(const unsigned char* header, size_t available);

#endif  // TOLVA_SOLID_CONTAINER_H
