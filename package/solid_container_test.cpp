/*
 * Builds solid containers in memory, valid and damaged, and checks the code and the bytes that
 * decoding returns. Narrow tables go through decode, which wraps the int interface and copies its
 * raw buffer into a Bytes; wide tables are written by wideContainer and go first to the 64-bit
 * function. Pieces keeps compressed blocks together with the file offsets they will have, so a
 * case can shift one table field by a known amount and leave the rest valid. Codec availability is
 * state shared by the whole process, so the recognition test turns zstd off only at its end and
 * then on again.
 */
#include "solid_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "package_test_support.h"

namespace {

using namespace package_test;

#if TOLVA_HAVE_ZSTD
// Expectations for the zstd kinds read this constant, so one table of cases serves builds with and
// without the library.
constexpr bool kZstd = true;
#else
constexpr bool kZstd = false;
#endif

// out stays empty when rc is not 0, so comparing out with a non-empty expected stream also catches
// a failed decode.
struct Result {
  int rc;
  Bytes out;
};

// Passes a non-null pointer in, so a failure path that forgets to clear *output is noticed. On
// success the array is copied and then released with delete[], as the interface requires.
Result decode(const Bytes& container) {
  ZlibSolidDecompressor d;
  unsigned char* out = reinterpret_cast<unsigned char*>(1);  // must be reset
  int size = -1;
  const int rc = d.decompressData(container.data(), static_cast<int>(container.size()), &out, &size);
  Result r{rc, {}};
  if (rc == 0) {
    r.out.assign(out, out + size);
    delete[] out;
  } else {
    EXPECT_EQ(out, nullptr) << "failed decode must leave no output";
  }
  return r;
}

// Deterministic bytes that depend only on the index, so a shorter pattern is a prefix of a longer
// one. pattern(10) is 0, 0, 0, 1, 2, 3, 4, 6, 8, 10.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * i) >> 3);
  return b;
}

// Compressed pieces of the given sizes of a pattern, laid out right after
// a table of `table_slots` entries; returns the bytes after the table.
struct Pieces {
  std::vector<Bytes> z;
  // File offset of z[0], directly behind the header and the reserved table slots.
  int32_t first_in;
  // File offset of piece k, found by adding the compressed lengths in front of it. It holds only
  // while the pieces are stored in z order without gaps, as assemble stores them.
  int32_t in(int k) const {
    int32_t at = first_in;
    for (int i = 0; i < k; ++i) at += static_cast<int32_t>(z[i].size());
    return at;
  }
  int32_t len(int k) const { return static_cast<int32_t>(z[k].size()); }
};

// table_slots must equal the number of entries later written, or the offsets miss their data. Two
// slots give first_in = 20 + 16 * 2 = 52.
Pieces pieces(const std::vector<size_t>& sizes, int table_slots) {
  Pieces p{{}, kSolidHeaderSize + kSolidTableEntrySize * table_slots};
  for (size_t s : sizes) p.z.push_back(zlibCompress(pattern(s)));
  return p;
}

// Appends the pieces in z order whatever the table says, so a case can describe them wrongly on
// purpose. A negative count means the table's own size, so cases that need a negative count in the
// header call containerHead directly.
Bytes assemble(const std::vector<BlockEntry>& table, const Pieces& p, int32_t count = -1) {
  Bytes c = containerHead(table, count < 0 ? static_cast<int32_t>(table.size()) : count);
  for (const Bytes& z : p.z) c.insert(c.end(), z.begin(), z.end());
  return c;
}

TEST(SolidContainer, ValidLayouts) {
  const Bytes stream = pattern(100000);
  // 1 and 256 are the ends of the narrow range; 7 does not divide 100000, so the blocks cannot all
  // have the same size.
  for (int blocks : {1, 2, 7, 256}) {
    SCOPED_TRACE(blocks);
    Result r = decode(solidContainer(stream, blocks));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, stream);
  }

  // Trailing bytes (an integrity trailer) are ignored.
  Bytes c = solidContainer(stream, 3);
  c.insert(c.end(), 23, 'T');
  EXPECT_EQ(decode(c).out, stream);

  // Blocks stored in the file in the reverse of their output order.
  Pieces p = pieces({10, 10}, 2);
  Bytes want = pattern(10);
  want.insert(want.end(), want.begin(), want.end());
  // Entry 0 fills output bytes 10 to 19 from the piece stored second, entry 1 fills bytes 0 to 9
  // from the piece stored first. Neither table order nor file order has to follow output order.
  Bytes rev = containerHead({{10, 10, p.first_in + p.len(1), p.len(0)}, {0, 10, p.first_in, p.len(1)}}, 2);
  rev.insert(rev.end(), p.z[1].begin(), p.z[1].end());
  rev.insert(rev.end(), p.z[0].begin(), p.z[0].end());
  Result r = decode(rev);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, want);
}

// The cases also fix the order of the checks. A wrong stamp or count gives -21 although no table
// follows the header, so those fields are judged before the table's length. An empty output range
// that starts where another block ends counts as an overlap (-24). The last case totals 0x7FFFFFF0
// output bytes, still below 2 GiB, so the table passes and the block itself fails with -29.
TEST(SolidContainer, CorruptHeadersAndTables) {
  Pieces two = pieces({10, 10}, 2);
  // Correct offsets and compressed lengths of both pieces; the cases change them by one to cross a
  // boundary. For example b + bl is the container's size, so b + bl + 1 starts beyond the data,
  // while offset b with length bl + 1 starts inside and is cut.
  const int32_t a = two.first_in, al = two.len(0), b = two.in(1), bl = two.len(1);
  struct Case {
    const char* name;
    Bytes container;
    int want;
  } cases[] = {
      {"empty", {}, -11},
      {"19 bytes", [] {
         Bytes h = containerHead({}, 1);
         h.pop_back();
         return h;
       }(), -11},
      {"wrong stamp", containerHead({}, 1, 100, 0x20121112u), -21},
      {"count 0", containerHead({}, 0), -21},
      {"count 257", containerHead({}, 257), -21},
      {"count negative", containerHead({}, -1), -21},
      {"table cut", containerHead({{0, 10, 36, 5}}, 2), -11},
      {"data inside table", assemble({{0, 10, a - 1, al}, {10, 10, b, bl}}, two), -22},
      {"negative in size", assemble({{0, 10, a, -1}, {10, 10, b, bl}}, two), -22},
      {"negative out offset", assemble({{-10, 10, a, al}, {10, 10, b, bl}}, two), -23},
      {"negative out size", assemble({{0, -10, a, al}, {10, 10, b, bl}}, two), -23},
      {"output overlap", assemble({{0, 11, a, al}, {10, 10, b, bl}}, two), -24},
      {"input overlap", assemble({{0, 10, a, al + 1}, {10, 10, b, bl}}, two), -24},
      {"empty range where another ends", assemble({{0, 10, a, al}, {10, 0, b, bl}}, two), -24},
      {"output gap", assemble({{0, 10, a, al}, {20, 10, b, bl}}, two), -25},
      {"block beyond the data", assemble({{0, 10, a, al}, {10, 10, b + bl + 1, 0}}, two), -27},
      {"block cut by the end", assemble({{0, 10, a, al}, {10, 10, b, bl + 1}}, two), -28},
      {"block too short for its size", assemble({{0, 10, a, al}, {10, 9, b, bl}}, two), -29},
      {"block too long for its size", assemble({{0, 10, a, al}, {10, 11, b, bl}}, two), -29},
      {"size no stream could reach", assemble({{0, 10, a, al}, {10, 0x7FFFFFF0 - 10, b, bl}}, two), -29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.container).rc, c.want);
  }
}

// With a single block the stream ends where the container ends, which puts size - 2 within the
// four checksum bytes. The second half damages byte 20 + 16 + 1 = 37, the second byte of the
// stream.
TEST(SolidContainer, CorruptBlockData) {
  Bytes c = solidContainer(pattern(5000), 1);
  c[c.size() - 2] ^= 0x55;  // inside the adler32 check
  EXPECT_EQ(decode(c).rc, -29);
  Bytes d = solidContainer(pattern(5000), 1);
  d[kSolidHeaderSize + kSolidTableEntrySize + 1] ^= 0xFF;  // zlib header
  EXPECT_EQ(decode(d).rc, -29);
}

// With several failing blocks, the code is the one of the first failing
// block in table order, whatever order the threads finish in.
TEST(SolidContainer, FirstFailingBlockDecides) {
  const int n = 16;
  const Bytes stream = pattern(n * 4096);
  const Bytes good = solidContainer(stream, n);
  // The input offset is the third i32 of an entry, hence the 8. For block 3 this is 20 + 48 + 8 =
  // 76.
  auto inOffsetField = [](int k) { return kSolidHeaderSize + kSolidTableEntrySize * k + 8; };
  // Finds the block through its table entry and damages two bytes behind the two-byte zlib header.
  // It must not follow moveBeyond on the same block, because the offset read would then lie
  // outside the container.
  auto corruptBlock = [&](Bytes& c, int k) {
    int32_t at;
    std::memcpy(&at, c.data() + inOffsetField(k), 4);
    c[at + 5] ^= 0xA5;
    c[at + 6] ^= 0x5A;
  };
  auto moveBeyond = [&](Bytes& c, int k) { put32(c, inOffsetField(k), static_cast<uint32_t>(c.size() + 1)); };

  // Block 3 fails while inflating and block 11 is already refused by its offset. The earlier block
  // decides, so the early check must not return before the blocks in front have been inflated.
  Bytes late_beyond = good;
  corruptBlock(late_beyond, 3);
  moveBeyond(late_beyond, 11);
  EXPECT_EQ(decode(late_beyond).rc, -29);

  // The reverse order: block 3 starts beyond the data, so the damage in block 11 has no influence
  // on the code.
  Bytes early_beyond = good;
  moveBeyond(early_beyond, 3);
  corruptBlock(early_beyond, 11);
  EXPECT_EQ(decode(early_beyond).rc, -27);

  Bytes many = good;
  // Damages blocks 2, 5, 8, 11 and 14, so several inflations fail in one run.
  for (int k = 2; k < n; k += 3) corruptBlock(many, k);
  EXPECT_EQ(decode(many).rc, -29);
}

// The block codec is reached only through uncompressFunc.
TEST(SolidContainer, CodecIsTheOverride) {
  // The container is valid, so only the override can cause the failure. Its -3 must reach the
  // caller as -29. It keeps no state, which makes it fit for calls from several threads.
  struct Refusing : ZlibSolidDecompressor {
    int uncompressFunc(unsigned char*, unsigned long*, const unsigned char*, unsigned long) override {
      return -3;
    }
  } refusing;
  const Bytes c = solidContainer(pattern(1000), 4);
  unsigned char* out = nullptr;
  int size = 0;
  EXPECT_EQ(refusing.decompressData(c.data(), static_cast<int>(c.size()), &out, &size), -29);
  EXPECT_EQ(out, nullptr);
}

// The wide table: 64-bit entries, checked without a quadratic scan but
// with the narrow table's rules.
Bytes wideContainer(const std::vector<SolidBlock>& table, const std::vector<Bytes>& blocks) {
  Bytes out(kSolidMagic, kSolidMagic + 8);
  append32(out, kSolidVersionWide);
  append32(out, kSolidStamp);
  append32(out, static_cast<uint32_t>(table.size()));
  for (const SolidBlock& b : table) {
    for (int64_t v : {b.out_offset, b.out_size, b.in_offset, b.in_size}) {
      // Low half first, then the high half. Converting to unsigned keeps the bit pattern of
      // negative values, so -1 becomes 0xFFFFFFFF twice.
      append32(out, static_cast<uint32_t>(static_cast<uint64_t>(v)));
      append32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
  }
  for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(SolidContainer, WideTable) {
  const Bytes a = pattern(1000), b = pattern(700);
  const Bytes za = zlibCompress(a), zb = zlibCompress(b);
  // First offset behind a table of two entries, 20 + 2 * 32 = 84; with three entries it is 116. A
  // block at t2 - 1 therefore reaches into the table.
  const int64_t t2 = kSolidHeaderSize + 2 * kSolidWideEntrySize;
  const int64_t t3 = kSolidHeaderSize + 3 * kSolidWideEntrySize;
  const int64_t la = static_cast<int64_t>(za.size()), lb = static_cast<int64_t>(zb.size());
  const Bytes none;
  // An offset of 1 << 62 must be refused as a bad offset, not reported as a gap, which shows that
  // each block's own range is judged before its neighbours.
  const struct {
    const char* name;
    std::vector<SolidBlock> table;
    std::vector<Bytes> blocks;
    int rc;
  } cases[] = {
      {"two blocks", {{0, 1000, t2, la}, {1000, 700, t2 + la, lb}}, {za, zb}, 0},
      {"stored in reverse", {{1000, 700, t2, lb}, {0, 1000, t2 + lb, la}}, {zb, za}, 0},
      {"output overlap", {{0, 1000, t2, la}, {999, 700, t2 + la, lb}}, {za, zb}, SOLID_OVERLAP},
      {"input overlap", {{0, 1000, t2, la}, {1000, 700, t2 + la - 1, lb}}, {za, zb}, SOLID_OVERLAP},
      {"gap", {{0, 1000, t2, la}, {1001, 700, t2 + la, lb}}, {za, zb}, SOLID_GAP},
      {"inside the table", {{0, 1000, t2 - 1, la}, {1000, 700, t2 + la, lb}}, {za, zb},
       SOLID_IN_INSIDE_TABLE},
      {"negative out", {{0, 1000, t2, la}, {-1, 700, t2 + la, lb}}, {za, zb}, SOLID_BAD_OUT_OFFSET},
      {"huge offset", {{0, 1000, t2, la}, {int64_t{1} << 62, 700, t2 + la, lb}}, {za, zb},
       SOLID_BAD_OUT_OFFSET},
      {"empty block at a block's end",
       {{0, 1000, t3, la}, {1000, 700, t3 + la, lb}, {1000, 0, t3 + la + lb, 0}}, {za, zb},
       SOLID_OVERLAP},
      {"cut", {{0, 1000, t2, la}, {1000, 700, t2 + la, lb + 1}}, {za, zb}, SOLID_BLOCK_CUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes container = wideContainer(c.table, c.blocks);
    unsigned char* out = nullptr;
    uint64_t size = 0;
    const int rc = decompressSolidContainer(container.data(), container.size(), &out, &size);
    // Takes ownership before the assertions, because ASSERT_EQ can leave the test early. After a
    // failure the pointer is null and nothing is freed.
    std::unique_ptr<unsigned char[]> owned(out);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
      ASSERT_EQ(size, 1700u);
      Bytes whole = a;
      whole.insert(whole.end(), b.begin(), b.end());
      EXPECT_EQ(Bytes(out, out + size), whole);
      // The int interface reads the same container.
      Result r = decode(container);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.out, whole);
    }
  }
}

// These images hold only a header and no table, so recognition has to rest on the 20 bytes alone.
// The count limit follows the version: 257 is refused for 100 and 101, while 200 accepts up to
// 65536.
TEST(SolidContainer, Recognition) {
  struct Case {
    const char* name;
    int magic_flip;  // byte of "SolidHD\0" to damage, -1 none
    uint32_t version;
    uint32_t stamp;
    int32_t count;
    bool want;
  } cases[] = {
      {"valid", -1, 100, 0x20121111u, 1, true},      {"256 blocks", -1, 100, 0x20121111u, 256, true},
      {"magic", 0, 100, 0x20121111u, 1, false},      {"magic terminator", 7, 100, 0x20121111u, 1, false},
      {"version", -1, 102, 0x20121111u, 1, false},   {"stamp", -1, 100, 0x20121112u, 1, false},
      {"count 0", -1, 100, 0x20121111u, 0, false},   {"count 257", -1, 100, 0x20121111u, 257, false},
      {"count negative", -1, 100, 0x20121111u, -1, false},
      {"zstd", -1, 101, 0x20121111u, 256, kZstd},    {"zstd count 257", -1, 101, 0x20121111u, 257, false},
      {"wide", -1, 200, 0x20121111u, 65536, true},   {"wide zstd", -1, 201, 0x20121111u, 1, kZstd},
      {"wide count 65537", -1, 200, 0x20121111u, 65537, false},
      {"wide count 0", -1, 201, 0x20121111u, 0, false},
      {"version 199", -1, 199, 0x20121111u, 1, false}, {"version 202", -1, 202, 0x20121111u, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes h = containerHead({}, c.count, c.version, c.stamp);
    // Flipping this bit turns 'S' into 's' and the terminating zero into a space, so the
    // comparison must cover the eighth byte too.
    if (c.magic_flip >= 0) h[c.magic_flip] ^= 0x20;
    std::unique_ptr<SolidDecompressor> d(getSolidDecompressor(h.data(), h.size()));
    EXPECT_EQ(d != nullptr, c.want);
  }
  const Bytes good = containerHead({}, 1);
  // The header is good, but one byte fewer is declared readable, so the length check alone must
  // refuse it.
  EXPECT_EQ(getSolidDecompressor(good.data(), 19), nullptr);
  EXPECT_STREQ(allSolidDecompressors[0], "SupportsSolidZlib");
  EXPECT_STREQ(allSolidDecompressors[2], "SupportsSolidWide");
  if (kZstd) {
    EXPECT_STREQ(allSolidDecompressors[1], "SupportsSolidZstd");
  }

  // A build without zstd knows no zstd kind, of either width.
  SetSolidCodecAvailable(SolidCodec::kZstd, false);
  for (uint32_t version : {101u, 201u}) {
    const Bytes h = containerHead({}, 1, version);
    EXPECT_EQ(std::unique_ptr<SolidDecompressor>(getSolidDecompressor(h.data(), h.size())), nullptr);
  }
  // The slot is filled anew by getSolidDecompressor, so this must come after the calls in the
  // loop; changing the availability alone is not what is checked here.
  EXPECT_EQ(allSolidDecompressors[1], nullptr);
  SetSolidCodecAvailable(SolidCodec::kZstd, true);
}

}  // namespace
