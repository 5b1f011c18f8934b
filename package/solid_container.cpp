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
#if TOLVA_HAVE_ZSTD
#include <zstd.h>
#endif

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
constexpr char kSolidZstdText[] = "SupportsSolidZstd";
constexpr char kSolidWideText[] = "SupportsSolidWide";

using package_internal::load32le;
using package_internal::load64le;
using package_internal::loadI32le;

#if TOLVA_HAVE_ZSTD
std::atomic<bool> zstdAvailable{true};
#else
std::atomic<bool> zstdAvailable{false};
#endif

void nameKinds() {
  allSolidDecompressors[0] = kSolidZlibText;
  allSolidDecompressors[1] = zstdAvailable ? kSolidZstdText : nullptr;
  allSolidDecompressors[2] = kSolidWideText;
}

bool kindOfVersion(uint32_t version, SolidKind* kind) {
  switch (version) {
    case kSolidVersion: *kind = SolidKind{SolidCodec::kZlib, false}; return true;
    case kSolidVersionZstd: *kind = SolidKind{SolidCodec::kZstd, false}; return true;
    case kSolidVersionWide: *kind = SolidKind{SolidCodec::kZlib, true}; return true;
    case kSolidVersionWideZstd: *kind = SolidKind{SolidCodec::kZstd, true}; return true;
    default: return false;
  }
}

int64_t maxBlocksOf(SolidKind kind) { return kind.wide ? kSolidWideMaxBlocks : kSolidMaxBlocks; }

using Block = SolidBlock;

// A deflate stream turns at most two bits into a 258-byte match, so n
// compressed bytes never inflate to more than about 1032 * n bytes; a
// zstd frame spends at least 4 bytes on a 128 KiB block (a run of one
// byte). The bounds are generous on purpose: they only have to rule out
// absurd sizes.
int64_t maxInflatedSize(SolidCodec codec, int64_t compressed) {
  if (codec == SolidCodec::kZstd) return compressed * 65536 + (int64_t{1} << 20);
  return compressed * 1040 + 1024;
}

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

// The wide table's checks, in O(n log n): each block's own offsets in
// table order, then overlaps among all ranges of each side (with the
// narrow table's rule for empty ranges).
bool overlapsAny(std::vector<std::pair<int64_t, int64_t>> ranges) {
  std::vector<std::pair<int64_t, int64_t>> full;
  std::vector<int64_t> empty;
  for (const auto& r : ranges) {
    if (r.second == 0)
      empty.push_back(r.first);
    else
      full.push_back(r);
  }
  std::sort(full.begin(), full.end());
  for (size_t i = 1; i < full.size(); ++i)
    if (full[i].first < full[i - 1].first + full[i - 1].second) return true;
  // The full ranges are now disjoint and sorted: an empty range at x
  // overlaps the last one starting at or before x when x is within it or
  // at its end.
  for (int64_t x : empty) {
    auto after = std::upper_bound(full.begin(), full.end(), std::make_pair(x, INT64_MAX));
    if (after == full.begin()) continue;
    --after;
    if (x <= after->first + after->second) return true;
  }
  return false;
}

int validateWideTable(const std::vector<Block>& blocks, int64_t table_end) {
  for (const Block& b : blocks) {
    if (b.in_offset < table_end || b.in_size < 0) return SOLID_IN_INSIDE_TABLE;
    if (b.out_offset < 0 || b.out_size < 0) return SOLID_BAD_OUT_OFFSET;
    // Far beyond any real container; keeps every sum below INT64_MAX.
    if (b.in_offset > (int64_t{1} << 60) || b.in_size > (int64_t{1} << 60))
      return SOLID_IN_INSIDE_TABLE;
    if (b.out_offset > (int64_t{1} << 60) || b.out_size > (int64_t{1} << 60))
      return SOLID_BAD_OUT_OFFSET;
  }
  std::vector<std::pair<int64_t, int64_t>> in, out;
  in.reserve(blocks.size());
  out.reserve(blocks.size());
  for (const Block& b : blocks) {
    in.emplace_back(b.in_offset, b.in_size);
    out.emplace_back(b.out_offset, b.out_size);
  }
  if (overlapsAny(std::move(in)) || overlapsAny(std::move(out))) return SOLID_OVERLAP;
  return 0;
}

// The checks one block gets before it is inflated, against the data
// actually present.
int precheckBlock(SolidCodec codec, const Block& b, int64_t length) {
  if (b.in_offset < 0 || b.in_offset > length) return SOLID_BLOCK_BEYOND;
  if (length - b.in_offset < b.in_size) return SOLID_BLOCK_CUT;
  if (b.out_size > maxInflatedSize(codec, b.in_size)) return SOLID_BAD_BLOCK;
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

uint32_t solidVersionOf(SolidKind kind) {
  if (kind.wide) return kind.codec == SolidCodec::kZstd ? kSolidVersionWideZstd : kSolidVersionWide;
  return kind.codec == SolidCodec::kZstd ? kSolidVersionZstd : kSolidVersion;
}

bool solidCodecAvailable(SolidCodec codec) {
  return codec == SolidCodec::kZlib || zstdAvailable.load();
}

void SetSolidCodecAvailable(SolidCodec codec, bool available) {
#if TOLVA_HAVE_ZSTD
  if (codec == SolidCodec::kZstd) zstdAvailable = available;
#else
  (void)codec;
  (void)available;
#endif
}

bool solidKindOf(const unsigned char* header, size_t available, SolidKind* kind) {
  if (header == nullptr || available < static_cast<size_t>(kSolidHeaderSize)) return false;
  for (int i = 0; i < 8; ++i)
    if (header[i] != static_cast<unsigned char>(kSolidMagic[i])) return false;
  SolidKind found;
  if (!kindOfVersion(load32le(header + 8), &found) || load32le(header + 12) != kSolidStamp)
    return false;
  if (!solidCodecAvailable(found.codec)) return false;
  const int32_t count = loadI32le(header + 16);
  if (count < 1 || count > maxBlocksOf(found)) return false;
  if (kind != nullptr) *kind = found;
  return true;
}

int64_t solidTableEnd(SolidKind kind, int64_t count) {
  return kSolidHeaderSize + (kind.wide ? kSolidWideEntrySize : kSolidTableEntrySize) * count;
}

int inflateSolidBlock(SolidCodec codec, unsigned char* dest, unsigned long* destLength,
                      const unsigned char* source, unsigned long sourceLength) {
  if (codec == SolidCodec::kZlib) return inflateZlibBuffer(dest, destLength, source, sourceLength);
#if TOLVA_HAVE_ZSTD
  // One or more whole frames and nothing else, inflating to at most the
  // capacity; a frame cut short, trailing bytes or damage fail.
  const size_t got = ZSTD_decompress(dest, *destLength, source, sourceLength);
  if (ZSTD_isError(got)) {
    *destLength = 0;
    return -1;
  }
  *destLength = static_cast<unsigned long>(got);
  return 0;
#else
  (void)dest;
  (void)source;
  (void)sourceLength;
  *destLength = 0;
  return -1;
#endif
}

int planSolidContainer(const unsigned char* data, int64_t readable, int64_t length,
                       SolidPlan* plan) {
  if (data == nullptr || length < kSolidHeaderSize || readable < kSolidHeaderSize)
    return SOLID_TRUNCATED;

  SolidKind kind;
  if (!kindOfVersion(load32le(data + 8), &kind)) kind = SolidKind{};
  plan->kind = kind;
  const int32_t count = loadI32le(data + 16);
  if (load32le(data + 12) != kSolidStamp || count < 1 || count > maxBlocksOf(kind))
    return SOLID_BAD_STAMP;
  const int64_t table_end = solidTableEnd(kind, count);
  if (table_end > length || table_end > readable) return SOLID_TRUNCATED;

  std::vector<Block>& blocks = plan->blocks;
  blocks.assign(static_cast<size_t>(count), Block{});
  for (int32_t k = 0; k < count; ++k) {
    if (kind.wide) {
      const unsigned char* e = data + kSolidHeaderSize + int64_t{kSolidWideEntrySize} * k;
      blocks[k] = Block{static_cast<int64_t>(load64le(e)), static_cast<int64_t>(load64le(e + 8)),
                        static_cast<int64_t>(load64le(e + 16)), static_cast<int64_t>(load64le(e + 24))};
    } else {
      const unsigned char* e = data + kSolidHeaderSize + kSolidTableEntrySize * k;
      blocks[k] = Block{loadI32le(e), loadI32le(e + 4), loadI32le(e + 8), loadI32le(e + 12)};
    }
  }
  if (int rc = kind.wide ? validateWideTable(blocks, table_end) : validateTable(blocks, table_end);
      rc != 0)
    return rc;

  int64_t out_total = 0;
  int64_t out_sum = 0;
  for (const Block& b : blocks) {
    out_total = std::max(out_total, b.out_offset + b.out_size);
    out_sum += b.out_size;
  }
  plan->out_total = out_total;
  if (out_sum != out_total) return SOLID_GAP;
  if (!kind.wide && out_total > INT_MAX) return SOLID_NO_MEMORY;

  plan->first_bad = blocks.size();
  plan->first_bad_code = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (int rc = precheckBlock(kind.codec, blocks[k], length); rc != 0) {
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
  if (length < 0) return SOLID_TRUNCATED;
  // The int interface cannot carry 2 GiB of output; only a wide
  // container could describe that much.
  SolidPlan plan;
  const int plan_rc = planSolidContainer(data, length, length, &plan);
  if (plan.out_total > 0 || plan_rc == 0)
    *outputSize = static_cast<int>(std::min<int64_t>(plan.out_total, INT_MAX));
  if (plan_rc != 0) return plan_rc;
  if (plan.out_total > INT_MAX) return SOLID_NO_MEMORY;
  uint64_t size = 0;
  const int rc = decompressWide(data, static_cast<size_t>(length), output, &size);
  if (rc == 0) *outputSize = static_cast<int>(size);
  return rc;
}

int ZlibSolidDecompressor::decompressWide(const unsigned char* data, size_t length,
                                          unsigned char** output, uint64_t* outputSize) {
  if (output != nullptr) *output = nullptr;
  if (output == nullptr || outputSize == nullptr) return SOLID_NO_MEMORY;
  SolidPlan plan;
  const int64_t len = static_cast<int64_t>(std::min<size_t>(length, INT64_MAX));
  const int plan_rc = planSolidContainer(data, len, len, &plan);
  *outputSize = static_cast<uint64_t>(plan.out_total);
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
  if (static_cast<uint64_t>(needed) > SIZE_MAX / 2) return SOLID_NO_MEMORY;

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

ZstdSolidDecompressor::~ZstdSolidDecompressor() = default;

int ZstdSolidDecompressor::uncompressFunc(unsigned char* dest, unsigned long* destLength,
                                          const unsigned char* source,
                                          unsigned long sourceLength) {
  return inflateSolidBlock(SolidCodec::kZstd, dest, destLength, source, sourceLength);
}

int decompressSolidContainer(const unsigned char* data, size_t length, unsigned char** output,
                             uint64_t* outputSize) {
  if (output != nullptr) *output = nullptr;
  std::unique_ptr<SolidDecompressor> d(getSolidDecompressor(data, length));
  auto* striped = dynamic_cast<ZlibSolidDecompressor*>(d.get());
  if (striped == nullptr) return SOLID_BAD_STAMP;
  return striped->decompressWide(data, length, output, outputSize);
}

SolidDecompressor* getSolidDecompressor(const unsigned char* header) {
  return getSolidDecompressor(header, kSolidHeaderSize);
}

SolidDecompressor* getSolidDecompressor(const unsigned char* header, size_t available) {
  nameKinds();
  SolidKind kind;
  if (!solidKindOf(header, available, &kind)) return nullptr;
  if (kind.codec == SolidCodec::kZstd) return new ZstdSolidDecompressor();
  return new ZlibSolidDecompressor();
}
