// The streaming reader must tell exactly what the whole-payload reader
// tells: the same records with the same contents, the same refusals of a
// record's zlib stream, and the same code for every damaged payload. The
// tests compare the two over valid payloads, every cut and flipped bytes,
// with windows small enough to force every path (whole blocks in flight,
// blocks inflated piece by piece, one worker or several).
#include "payload_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "package_internal.h"
#include "package_test_support.h"
#include "payload.h"
#include "payload_writer.h"

namespace {

using namespace package_test;
using package_internal::load32le;

// What a reader saw: one line per record ("alias=contents" or
// "alias!" for a refused stream), then the final code.
std::string viaArchive(const Bytes& payload_bytes) {
  PayloadArchive a;
  const int rc = a.LoadMemory(payload_bytes.data(), payload_bytes.size());
  if (rc != 0) return "code " + std::to_string(rc);
  std::string out;
  for (int i = 0; i < a.Count(); ++i) {
    int size = 0;
    TUtils::PtrArray<unsigned char> data;
    out += a.Files()[i].alias;
    if (a.Fetch(i, size, data, nullptr) != 0)
      out += "!\n";
    else
      out += "=" + std::string(reinterpret_cast<const char*>(data.get()), size) + "\n";
  }
  return out + "code 0";
}

std::string viaStream(const std::string& path, int offset, size_t window, unsigned threads,
                      bool read_contents = true) {
  PayloadStream s;
  s.SetWindow(window, threads);
  int rc = s.Open(path.c_str(), offset);
  if (rc != 0) return "code " + std::to_string(rc);
  std::string out;
  PACKEDFILEHEADER h;
  while ((rc = s.Next(&h)) == 1) {
    if (!read_contents) continue;
    std::string contents;
    const unsigned char* data = nullptr;
    size_t size = 0;
    int r;
    while ((r = s.Read(&data, &size)) == 1) contents.append(reinterpret_cast<const char*>(data), size);
    if (r < -1) return "code " + std::to_string(r);
    out += h.alias;
    out += r == -1 ? "!\n" : "=" + contents + "\n";
  }
  if (rc != 0) return "code " + std::to_string(rc);
  return out + "code 0";
}

// The archive's text with only its final code kept, for damaged inputs
// where the stream has handed out records before it met the fault.
std::string codeOf(const std::string& seen) { return seen.substr(seen.rfind("code ")); }

class PayloadStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/payload_stream_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The payload behind a few bytes of "image", as in a package.
  std::string write(const Bytes& payload_bytes) {
    const std::string path = root_ + "/pkg";
    Bytes file(kImage, 'I');
    file.insert(file.end(), payload_bytes.begin(), payload_bytes.end());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    return path;
  }

  static constexpr int kImage = 100;
  std::string root_;
};

std::string pseudoRandom(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 7);  // compressible, not trivially
  }
  return s;
}

Record stored(const std::string& alias, const std::string& content) {
  Record r = file(alias, alias + ".bin", content);
  r.kind = kRecordStored;
  return r;
}

// Without a container, two records whose zlib streams Fetch refuses, and
// stored records (one larger than a read piece).
std::vector<Record> records(bool with_refused = false) {
  Record not_zlib = file("garbage", "g.bin", "x");
  not_zlib.data = toBytes("this is not a zlib stream");
  Record overlong = file("overlong", "o.bin", std::string(5000, 'o'));
  overlong.contentSize = 100;  // inflates to more than contentSize + 1024
  std::vector<Record> out = {file("install.xml", "launcher.xml", "<FileSet/>"),
                             file("big", "big.bin", pseudoRandom(300000, 7)),
                             file("empty", "empty.txt", ""),
                             file("dup", "old.txt", "old"),
                             file("dup", "new.txt", "new"),
                             file("tail", "tail.bin", pseudoRandom(70000, 9)),
                             endRecord()};
  if (with_refused)
    out.insert(out.begin() + 3, {not_zlib, overlong, stored("stored", pseudoRandom(1500000, 5)),
                                 stored("stored_empty", "")});
  return out;
}

// Windows: the default, one that keeps a single small block in flight,
// and one so small that every block is inflated piece by piece.
constexpr size_t kWindows[] = {48u << 20, 200000, 1};

TEST_F(PayloadStreamTest, ReadsWhatTheArchiveReads) {
  for (int blocks : {0, 1, 3, 17}) {
    const Bytes p = payload(records(blocks == 0), blocks);
    const std::string want = viaArchive(p);
    ASSERT_NE(want.find("big="), std::string::npos);
    if (blocks == 0) {
      ASSERT_NE(want.find("garbage!\noverlong!\n"), std::string::npos);
    }
    const std::string path = write(p);
    for (size_t window : kWindows) {
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks) + " window " + std::to_string(window) +
                     " threads " + std::to_string(threads));
        EXPECT_EQ(viaStream(path, kImage, window, threads), want);
        // Records skipped unread leave the walk where it should be.
        EXPECT_EQ(viaStream(path, kImage, window, threads, false), "code 0");
      }
    }
  }
}

#if TOLVA_HAVE_ZSTD
constexpr bool kHaveZstd = true;
#else
constexpr bool kHaveZstd = false;
#endif

// Every container kind, as the writer makes them (the wide kind from a
// small stream through the writer's seam), reads the same through both
// readers; a build without zstd refuses a zstd container as a payload
// of unknown kind.
TEST_F(PayloadStreamTest, EveryContainerKindReadsTheSame) {
  PayloadWriter writer;
  for (const Record& r : records())
    if (r.kind == kRecordFile) {
      ASSERT_TRUE(writer.AddFile(r.alias, r.fileName, toBytes(r.content)));
    }
  const Bytes narrow = payload(records(), 3);
  const std::string want = viaArchive(narrow);
  ASSERT_NE(want.find("big="), std::string::npos);
  const struct {
    SolidCodec codec;
    int level;
    bool wide;
    int blocks;
    uint32_t version;
  } cases[] = {
      {SolidCodec::kZlib, 6, false, 5, 100}, {SolidCodec::kZstd, 3, false, 5, 101},
      {SolidCodec::kZstd, 19, false, 1, 101}, {SolidCodec::kZlib, 6, true, 1, 200},
      {SolidCodec::kZlib, 1, true, 300, 200}, {SolidCodec::kZstd, 3, true, 9, 201},
      {SolidCodec::kZstd, 3, false, 700, 201},  // more than 256 blocks: wide
  };
  for (const auto& c : cases) {
    if (c.codec == SolidCodec::kZstd && !kHaveZstd) continue;
    SCOPED_TRACE("version " + std::to_string(c.version) + " blocks " + std::to_string(c.blocks));
    SolidFormat format;
    format.codec = c.codec;
    format.level = c.level;
    if (c.wide) format.wide_from = 1;
    std::string error;
    const auto built = writer.Build(c.blocks, format, 2, &error);
    ASSERT_TRUE(built.has_value()) << error;
    EXPECT_EQ(load32le(built->data() + kPayloadHeaderSize + 8), c.version);
    EXPECT_EQ(viaArchive(*built), want);
    const std::string path = write(*built);
    for (size_t window : kWindows) {
      SCOPED_TRACE(window);
      EXPECT_EQ(viaStream(path, kImage, window, 3), want);
    }
    if (c.codec == SolidCodec::kZstd) {
      SetSolidCodecAvailable(SolidCodec::kZstd, false);
      EXPECT_EQ(viaArchive(*built), "code -8");
      EXPECT_EQ(viaStream(path, kImage, kWindows[0], 3), "code -8");
      SetSolidCodecAvailable(SolidCodec::kZstd, true);
    }
  }
  if (!kHaveZstd) {
    SolidFormat zstd;
    zstd.codec = SolidCodec::kZstd;
    zstd.level = 3;
    std::string error;
    EXPECT_FALSE(writer.Build(1, zstd, 1, &error).has_value());
    EXPECT_NE(error.find("zstd"), std::string::npos);
  }
}

// Damage in a zstd block is found by both readers alike, whether the block
// is inflated whole or piece by piece: a flipped byte, a frame cut short
// (the table then says fewer bytes) and bytes after the frame.
TEST_F(PayloadStreamTest, DamagedZstdBlocksGiveTheArchivesCode) {
  if (!kHaveZstd) GTEST_SKIP() << "built without zstd";
  PayloadWriter writer;
  for (const Record& r : records())
    if (r.kind == kRecordFile) {
      ASSERT_TRUE(writer.AddFile(r.alias, r.fileName, toBytes(r.content)));
    }
  SolidFormat format;
  format.codec = SolidCodec::kZstd;
  format.level = 3;
  const auto built = writer.Build(2, format, 1);
  ASSERT_TRUE(built.has_value());
  const size_t table = kPayloadHeaderSize + kSolidHeaderSize;
  const uint32_t in0 = load32le(built->data() + table + 8);
  const uint32_t size0 = load32le(built->data() + table + 12);
  Bytes flipped = *built;
  flipped[kPayloadHeaderSize + in0 + size0 / 2] ^= 0x55;
  Bytes cut = *built;
  put32(cut, table + 12, size0 - 3);
  Bytes trailing = *built;  // block 0 claims the first bytes of block 1 too
  put32(trailing, table + 12, size0 + 4);
  put32(trailing, table + kSolidTableEntrySize + 8, in0 + size0 + 4);
  put32(trailing, table + kSolidTableEntrySize + 12, load32le(built->data() + table + 28) - 4);
  for (const Bytes* damaged : {&flipped, &cut, &trailing}) {
    const std::string want = viaArchive(*damaged);
    EXPECT_EQ(codeOf(want), "code -29");
    const std::string path = write(*damaged);
    for (size_t window : kWindows) {
      SCOPED_TRACE(window);
      EXPECT_EQ(codeOf(viaStream(path, kImage, window, 2)), "code -29");
    }
  }
}

TEST_F(PayloadStreamTest, OpenFailures) {
  PayloadStream s;
  EXPECT_EQ(s.Open((root_ + "/missing").c_str(), 0), PAYLOAD_OPEN);
  const std::string path = write(payload(records(), 2));
  EXPECT_EQ(s.Open(path.c_str(), 1 << 30), PAYLOAD_SEEK);
  EXPECT_EQ(s.Open(path.c_str(), -1), PAYLOAD_SEEK);
  EXPECT_EQ(s.Open(path.c_str(), kImage + 1), PAYLOAD_MAGIC0);
  PACKEDFILEHEADER h;
  EXPECT_LT(s.Next(&h), 0) << "a failed open leaves nothing to read";
  // Opening again starts over.
  ASSERT_EQ(s.Open(path.c_str(), kImage), 0);
  ASSERT_EQ(s.Next(&h), 1);
  EXPECT_STREQ(h.alias, "install.xml");
  ASSERT_EQ(s.Open(path.c_str(), kImage), 0);
  ASSERT_EQ(s.Next(&h), 1);
  EXPECT_STREQ(h.alias, "install.xml");
}

// Every cut of the payload ends with the archive's code, whatever was
// handed out before.
TEST_F(PayloadStreamTest, CutAnywhereGivesTheArchivesCode) {
  std::vector<Record> small = {file("a", "a.txt", pseudoRandom(3000, 1)),
                               file("b", "b.txt", "second"), endRecord()};
  std::vector<Record> with_stored = small;
  with_stored.insert(with_stored.begin() + 1, stored("s", pseudoRandom(700, 2)));
  for (int blocks : {0, 2}) {
    const Bytes full = payload(blocks == 0 ? with_stored : small, blocks);
    for (size_t cut = 0; cut < full.size(); ++cut) {
      const Bytes p(full.begin(), full.begin() + cut);
      const std::string path = write(p);
      for (size_t window : {kWindows[0], kWindows[2]}) {
        ASSERT_EQ(codeOf(viaStream(path, kImage, window, 2)), codeOf(viaArchive(p)))
            << "blocks " << blocks << " cut at " << cut << " window " << window;
      }
    }
  }
}

// Every flipped byte: the same code, and for payloads that still load,
// the same records.
TEST_F(PayloadStreamTest, FlippedBytesGiveTheArchivesResult) {
  std::vector<Record> small = {file("a", "a.txt", pseudoRandom(2000, 3)),
                               file("b", "b.txt", "second"), endRecord()};
  std::vector<Record> with_stored = small;
  with_stored.insert(with_stored.begin() + 1, stored("s", "stored as it is"));
  for (int blocks : {0, 1, 3}) {
    const Bytes good = payload(blocks == 0 ? with_stored : small, blocks);
    for (size_t at = 0; at < good.size(); ++at) {
      for (unsigned char mask : {0x01, 0x80}) {
        Bytes p = good;
        p[at] ^= mask;
        const std::string want = viaArchive(p);
        const std::string path = write(p);
        for (size_t window : {kWindows[0], kWindows[2]}) {
          const std::string got = viaStream(path, kImage, window, 2);
          if (codeOf(want) == "code 0")
            ASSERT_EQ(got, want) << "blocks " << blocks << " byte " << at;
          else
            ASSERT_EQ(codeOf(got), codeOf(want)) << "blocks " << blocks << " byte " << at;
        }
      }
    }
  }
}

// Loaded from the file, the archive keeps only its table and reads each
// fetch back from the file, through its cache of inflated blocks: the
// same table, the same fetches in any order, and ReadPieces hands out the
// same bytes, whether the cache holds everything or a single block.
TEST_F(PayloadStreamTest, FileArchiveFetchesWhatTheMemoryArchiveFetches) {
  for (int blocks : {0, 1, 3, 17}) {
    const Bytes p = payload(records(blocks == 0), blocks);
    PayloadArchive memory;
    ASSERT_EQ(memory.LoadMemory(p.data(), p.size()), 0);
    const std::string path = write(p);
    for (size_t window : {size_t(0), size_t(1)}) {
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks) + " window " + std::to_string(window) +
                     " threads " + std::to_string(threads));
        PayloadArchive a;
        a.SetWindow(window, threads);
        ASSERT_EQ(a.Load(path.c_str(), kImage), 0);
        EXPECT_EQ(a.IsSolid(), blocks > 0);
        ASSERT_EQ(a.Count(), memory.Count());
        for (int i = 0; i < a.Count(); ++i) {
          EXPECT_EQ(0, std::memcmp(&a.Files()[i], &memory.Files()[i], sizeof(COMPFILEINFO)));
        }
        std::vector<int> order;
        for (int i = 0; i < a.Count(); ++i) order.push_back(i);
        for (int i = a.Count() - 1; i >= 0; --i) order.push_back(i);
        for (int i = 0; i < a.Count(); i += 2) order.push_back(i);
        // A plan of only the backward part: the forward fetches after it
        // stray from it and must be served all the same.
        if (threads > 1) a.PlanReads(std::vector<int>(order.begin() + a.Count(), order.end()));
        for (int i : order) {
          int want_size = -1, got_size = -1;
          TUtils::PtrArray<unsigned char> want, got;
          unsigned char want_md5[16] = {}, got_md5[16] = {1};
          const int want_rc = memory.Fetch(i, want_size, want, want_md5);
          ASSERT_EQ(a.Fetch(i, got_size, got, got_md5), want_rc) << i;
          ASSERT_EQ(got_size, want_size) << i;
          if (want_rc != 0) continue;
          ASSERT_EQ(0, std::memcmp(got.get(), want.get(), static_cast<size_t>(want_size) + 1)) << i;
          EXPECT_EQ(0, std::memcmp(got_md5, want_md5, 16));
          std::string pieces;
          uint64_t expected_at = 0;
          ASSERT_EQ(0, a.ReadPieces(i, [&](const unsigned char* d, size_t n, uint64_t at) {
            EXPECT_EQ(at, expected_at);
            expected_at += n;
            pieces.append(reinterpret_cast<const char*>(d), n);
            return true;
          }));
          EXPECT_EQ(pieces, std::string(reinterpret_cast<const char*>(want.get()), want_size));
        }
        int size = 0;
        TUtils::PtrArray<unsigned char> data;
        EXPECT_EQ(a.Fetch(a.Count(), size, data, nullptr), -1);
        EXPECT_EQ(a.ReadPieces(-1, [](const unsigned char*, size_t, uint64_t) { return true; }), -1);
        // A reader that stops is told so.
        const int big = a.FindAlias("big");
        EXPECT_EQ(a.ReadPieces(big, [](const unsigned char*, size_t, uint64_t) { return false; }), 1);
      }
    }
  }
}

// The file is read again at every fetch: bytes damaged after the load
// make the fetch fail, and leave the caller's array as it was.
TEST_F(PayloadStreamTest, FileArchiveFetchOfDamagedBytesFails) {
  for (int blocks : {0, 3}) {
    SCOPED_TRACE(blocks);
    const Bytes p = payload(records(), blocks);
    const std::string path = write(p);
    PayloadArchive a;
    a.SetWindow(1, 1);
    ASSERT_EQ(a.Load(path.c_str(), kImage), 0);
    Bytes damaged = p;
    for (size_t at = damaged.size() / 3; at < damaged.size() - 40; ++at) damaged[at] ^= 0x5a;
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(kImage);
      f.write(reinterpret_cast<const char*>(damaged.data()), damaged.size());
    }
    const int tail = a.FindAlias("tail");
    TUtils::PtrArray<unsigned char> data;
    data.allocArray(3);
    int size = 7;
    EXPECT_EQ(a.Fetch(tail, size, data, nullptr), -1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data.size(), 3);
  }
}

// A table that names a block beyond the data is decided before anything
// is handed out, with the code a block-by-block decoder gives: the bad
// inflate of an earlier block wins over the later block's position.
TEST_F(PayloadStreamTest, DoomedTableIsRefusedAtOpen) {
  const Bytes stream = recordStream({file("a", "a.txt", "aaaa"), endRecord()}, true);
  const Bytes half1(stream.begin(), stream.begin() + 300);
  const Bytes half2(stream.begin() + 300, stream.end());
  const Bytes z1 = zlibCompress(half1);
  Bytes z1_bad = z1;
  z1_bad[z1_bad.size() / 2] ^= 0x55;
  const int32_t table_end = kSolidHeaderSize + 2 * kSolidTableEntrySize;
  for (bool first_bad : {false, true}) {
    SCOPED_TRACE(first_bad);
    const Bytes& first = first_bad ? z1_bad : z1;
    Bytes c = containerHead({{0, 300, table_end, static_cast<int32_t>(first.size())},
                             {300, static_cast<int32_t>(half2.size()), 1 << 20, 10}},
                            2);
    c.insert(c.end(), first.begin(), first.end());
    Bytes p(kPayloadHeaderSize);
    writePayloadHeader(p.data());
    p.insert(p.end(), c.begin(), c.end());
    const std::string want = viaArchive(p);
    EXPECT_EQ(want, first_bad ? "code -29" : "code -27");
    PayloadStream s;
    EXPECT_EQ("code " + std::to_string(s.Open(write(p).c_str(), kImage)), want);
  }
}

// The fast whole-block inflate gives zlib's answer for every stream: the
// same success or failure, the same size, the same bytes, for valid,
// truncated and damaged streams and capacities around the true size.
TEST(PayloadStreamInflate, MatchesZlibForEveryStream) {
#if TOLVA_HAVE_LIBDEFLATE
  RecordProperty("codec", "libdeflate with zlib for refusals");
#endif
  struct Outcome {
    int ok;
    unsigned long size;
    Bytes bytes;
    bool operator==(const Outcome& o) const {
      return ok == o.ok && (ok != 0 || (size == o.size && bytes == o.bytes));
    }
  };
  auto viaZlib = [](const Bytes& z, unsigned long capacity) {
    Bytes out(capacity + 1);
    uLongf size = capacity;
    const int rc = ::uncompress(out.data(), &size, z.data(), z.size());
    out.resize(rc == Z_OK ? size : 0);
    return Outcome{rc == Z_OK ? 0 : 1, rc == Z_OK ? size : 0, out};
  };
  auto viaStream = [](const Bytes& z, unsigned long capacity) {
    Bytes out(capacity + 1);
    unsigned long size = capacity;
    const int rc = PayloadStream::InflateWhole(out.data(), &size, z.data(), z.size());
    out.resize(rc == 0 ? size : 0);
    return Outcome{rc == 0 ? 0 : 1, rc == 0 ? size : 0, out};
  };
  const Bytes text = toBytes(pseudoRandom(2500, 5));
  Bytes noise(1500);
  uint32_t seed = 11;
  for (unsigned char& b : noise) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  std::vector<Bytes> streams;
  for (int level : {0, 1, 6, 9}) {
    streams.push_back(zlibCompress(text, level));
    streams.push_back(zlibCompress(noise, level));
  }
  streams.push_back(zlibCompress({}, 6));
  Bytes trailing = zlibCompress(text, 6);
  trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});
  streams.push_back(trailing);
  for (size_t s = 0; s < streams.size(); ++s) {
    SCOPED_TRACE("stream " + std::to_string(s));
    const Bytes& good = streams[s];
    const unsigned long size = viaZlib(good, 1 << 16).size;
    for (unsigned long capacity : {size, size + 100, size > 0 ? size - 1 : 0}) {
      ASSERT_TRUE(viaStream(good, capacity) == viaZlib(good, capacity)) << capacity;
    }
    for (size_t cut = 0; cut < good.size(); ++cut) {
      const Bytes z(good.begin(), good.begin() + cut);
      ASSERT_TRUE(viaStream(z, size) == viaZlib(z, size)) << "cut " << cut;
    }
    for (size_t at = 0; at < good.size(); ++at) {
      for (unsigned char mask : {0x01, 0x10, 0x80}) {
        Bytes z = good;
        z[at] ^= mask;
        ASSERT_TRUE(viaStream(z, size + 64) == viaZlib(z, size + 64)) << "byte " << at;
      }
    }
  }
}

}  // namespace
