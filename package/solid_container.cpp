// Decoding of the solid container. The block table is checked in full
// before a byte is inflated; the blocks are then inflated in parallel,
// each straight from the container into its own slice of the output.
//
// Parallel decoding must give exactly the code a one-block-after-another
// decoder would give. Each block's fate depends on that block alone, so
// the result is the code of the first failing block in table order. The
// blocks are therefore pre-checked in order (position, length, and whether
// their compressed size could inflate to their outSize at all); only the
// blocks before the first failing one need inflating, and the output only
// has to be big enough for those. This also keeps a hostile table from
// making us allocate more than its compressed data could ever fill.
#include "solid_container.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "package_internal.h"

const char* allSolidDecompressors[12];

namespace {

constexpr char kSolidZlibText[] = "SupportsSolidZlib";

using package_internal::load32le;
using package_internal::loadI32le;

using Block = SolidBlock;

// A deflate stream turns at most two bits into a 258-byte match, so n
// compressed bytes never inflate to more than about 1032 * n bytes. The
// bound is generous on purpose: it only has to rule out absurd sizes.
int64_t maxInflatedSize(int64_t compressed) { return compressed * 1040 + 1024; }

// Overlap of [a, a + a_len) and [b, b + b_len), both lengths >= 0. An
// empty range overlaps a non-empty one that contains its offset or ends
// exactly at it; two empty ranges never overlap.
bool rangesOverlap(int64_t a, int64_t a_len, int64_t b, int64_t b_len) {
  if (a_len == 0 && b_len == 0) return false;
  if (a_len == 0) return b <= a && a <= b + b_len;
  if (b_len == 0) return a <= b && b <= a + a_len;
  return a < b + b_len && b < a + a_len;
}

// Table checks in table order; 0 when the table is sound.
int validateTable(const std::vector<Block>& blocks, int64_t table_end) {
  const size_t count = blocks.size();
  for (size_t k = 0; k < count; ++k) {
    const Block& b = blocks[k];
    // A negative length can never describe real data; it is reported
    // with the code of the offset it belongs to.
    if (b.in_offset < table_end || b.in_size < 0) return SOLID_IN_INSIDE_TABLE;
    if (b.out_offset < 0 || b.out_size < 0) return SOLID_BAD_OUT_OFFSET;
    for (size_t j = k + 1; j < count; ++j) {
      const Block& o = blocks[j];
      if (o.in_size < 0 || o.out_size < 0) continue;  // rejected on its own turn
      if (rangesOverlap(b.in_offset, b.in_size, o.in_offset, o.in_size) ||
          rangesOverlap(b.out_offset, b.out_size, o.out_offset, o.out_size))
        return SOLID_OVERLAP;
    }
  }
  return 0;
}

// The checks one block gets before it is inflated, against the data
// actually present.
int precheckBlock(const Block& b, int64_t length) {
  if (b.in_offset < 0 || b.in_offset > length) return SOLID_BLOCK_BEYOND;
  if (length - b.in_offset < b.in_size) return SOLID_BLOCK_CUT;
  if (b.out_size > maxInflatedSize(b.in_size)) return SOLID_BAD_BLOCK;
  return 0;
}

}  // namespace

SolidDecompressor::~SolidDecompressor() = default;

ZlibSolidDecompressor::~ZlibSolidDecompressor() = default;

int ZlibSolidDecompressor::uncompressFunc(unsigned char* dest, unsigned long* destLength,
                                          const unsigned char* source,
                                          unsigned long sourceLength) {
  return inflateZlibBuffer(dest, destLength, source, sourceLength);
}

int planSolidContainer(const unsigned char* data, int64_t readable, int64_t length,
                       SolidPlan* plan) {
  if (data == nullptr || length < kSolidHeaderSize || readable < kSolidHeaderSize)
    return SOLID_TRUNCATED;

  const int32_t count = loadI32le(data + 16);
  if (load32le(data + 12) != kSolidStamp || count < 1 || count > kSolidMaxBlocks)
    return SOLID_BAD_STAMP;
  const int64_t table_end = kSolidHeaderSize + int64_t{kSolidTableEntrySize} * count;
  if (table_end > length || table_end > readable) return SOLID_TRUNCATED;

  std::vector<Block>& blocks = plan->blocks;
  blocks.assign(static_cast<size_t>(count), Block{});
  for (int32_t k = 0; k < count; ++k) {
    const unsigned char* e = data + kSolidHeaderSize + kSolidTableEntrySize * k;
    blocks[k] = Block{loadI32le(e), loadI32le(e + 4), loadI32le(e + 8), loadI32le(e + 12)};
  }
  if (int rc = validateTable(blocks, table_end); rc != 0) return rc;

  int64_t out_total = 0;
  int64_t out_sum = 0;
  for (const Block& b : blocks) {
    out_total = std::max(out_total, b.out_offset + b.out_size);
    out_sum += b.out_size;
  }
  plan->out_total = out_total;
  if (out_sum != out_total) return SOLID_GAP;
  if (out_total > INT_MAX) return SOLID_NO_MEMORY;

  plan->first_bad = blocks.size();
  plan->first_bad_code = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (int rc = precheckBlock(blocks[k], length); rc != 0) {
      plan->first_bad = k;
      plan->first_bad_code = rc;
      break;
    }
  }
  return 0;
}

int inflateZlibBuffer(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                      unsigned long sourceLength) {
  uLongf produced = *destLength;
  const int rc = ::uncompress(dest, &produced, source, sourceLength);
  *destLength = produced;
  return rc;
}

int ZlibSolidDecompressor::decompressData(const unsigned char* data, int length,
                                          unsigned char** output, int* outputSize) {
  if (output != nullptr) *output = nullptr;
  if (output == nullptr || outputSize == nullptr) return SOLID_NO_MEMORY;
  SolidPlan plan;
  const int plan_rc = planSolidContainer(data, length, length, &plan);
  if (plan.out_total > 0 || plan_rc == 0)
    *outputSize = static_cast<int>(std::min<int64_t>(plan.out_total, INT_MAX));
  if (plan_rc != 0) return plan_rc;
  const std::vector<Block>& blocks = plan.blocks;
  const int64_t out_total = plan.out_total;

  // The output the blocks in front of the first failing one need.
  const size_t first_bad = plan.first_bad;
  const int first_bad_code = plan.first_bad_code;
  int64_t needed = 0;
  for (size_t k = 0; k < first_bad; ++k)
    needed = std::max(needed, blocks[k].out_offset + blocks[k].out_size);
  if (first_bad == blocks.size()) needed = out_total;

  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[static_cast<size_t>(needed)]);
  if (!out) return SOLID_NO_MEMORY;

  std::vector<int> codes(first_bad, 0);
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t k; (k = next.fetch_add(1)) < first_bad;) {
      const Block& b = blocks[k];
      unsigned long produced = static_cast<unsigned long>(b.out_size);
      const int rc = uncompressFunc(out.get() + b.out_offset, &produced, data + b.in_offset,
                                    static_cast<unsigned long>(b.in_size));
      if (rc != 0 || produced != static_cast<unsigned long>(b.out_size)) codes[k] = SOLID_BAD_BLOCK;
    }
  };

  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min<size_t>(hw, first_bad) > 1 ? std::min<size_t>(hw, first_bad) - 1 : 0;
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads; this one still does the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();

  for (int rc : codes)
    if (rc != 0) return rc;
  if (first_bad_code != 0) return first_bad_code;

  *output = out.release();
  return 0;
}

SolidDecompressor* getSolidDecompressor(const unsigned char* header) {
  allSolidDecompressors[0] = kSolidZlibText;
  if (header == nullptr) return nullptr;
  for (int i = 0; i < 8; ++i)
    if (header[i] != static_cast<unsigned char>(kSolidMagic[i])) return nullptr;
  if (load32le(header + 8) != kSolidVersion || load32le(header + 12) != kSolidStamp) return nullptr;
  const int32_t count = loadI32le(header + 16);
  if (count < 1 || count > kSolidMaxBlocks) return nullptr;
  return new ZlibSolidDecompressor();
}

SolidDecompressor* getSolidDecompressor(const unsigned char* header, size_t available) {
  if (available < static_cast<size_t>(kSolidHeaderSize)) {
    allSolidDecompressors[0] = kSolidZlibText;
    return nullptr;
  }
  return getSolidDecompressor(header);
}
