// Packages built by PayloadWriter read back through the package readers:
// every layout the writer makes, the limits it refuses, the trailer and the
// patched payload offset.
#include "payload_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "package_file.h"
#include "payload.h"
#include "ptr_array.h"
#include "temp_root_test_helper.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The unpatched 20-byte exportedoffset array of a launcher image.
constexpr char kMarkerText[] = "_BINARYIMAGEOFFSET_";
static_assert(sizeof(kMarkerText) == kExportedOffsetSize, "marker size");

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes noiseBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

uint32_t u32At(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

struct Packed {
  std::string alias;
  std::string file_name;
  Bytes bytes;
};

// A mix that exercises the corners: an empty file, text, incompressible
// data larger than a block, and an alias used twice.
std::vector<Packed> sampleFiles() {
  return {
      {"install.xml", "launcher.xml", textBytes("<Install><FileSet/></Install>")},
      {"empty", "empty.txt", {}},
      {"binary", "product.bin", noiseBytes(150000, 1)},
      {"Binary", "other.bin", textBytes("case differs")},
      {"binary", "product2.bin", textBytes(std::string(70000, 'z'))},
  };
}

void addAll(PayloadWriter& writer, const std::vector<Packed>& files) {
  for (const Packed& file : files) {
    std::string error;
    ASSERT_TRUE(writer.AddFile(file.alias, file.file_name, file.bytes, &error)) << error;
  }
}

Bytes fetch(const PayloadArchive& archive, int index, unsigned char* md5) {
  int size = -1;
  TUtils::PtrArray<unsigned char> data;
  EXPECT_EQ(archive.Fetch(index, size, data, md5), 0);
  if (size < 0) return {};
  EXPECT_EQ(data.get()[size], 0) << "fetched data is zero-terminated";
  return Bytes(data.get(), data.get() + size);
}

TEST(PayloadWriter, RoundTripsThroughTheReaderInEveryLayout) {
  struct Case {
    int solid_blocks;
    int level;
    bool solid;
  } cases[] = {{0, 6, false}, {0, 0, false}, {1, 9, true},
               {3, 6, true},  {256, 1, true}, {7, 0, true}};
  const std::vector<Packed> files = sampleFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE("solid " + std::to_string(c.solid_blocks) + " level " +
                 std::to_string(c.level));
    PayloadWriter writer;
    addAll(writer, files);
    std::string error;
    const auto payload = writer.Build(c.solid_blocks, c.level, 2, &error);
    ASSERT_TRUE(payload) << error;

    PayloadArchive archive;
    ASSERT_EQ(archive.LoadMemory(payload->data(), payload->size()), 0);
    EXPECT_EQ(archive.IsSolid(), c.solid);
    ASSERT_EQ(archive.Count(), static_cast<int>(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
      const COMPFILEINFO* info = archive.Files().At(static_cast<int>(i));
      EXPECT_STREQ(info->alias, files[i].alias.c_str());
      EXPECT_STREQ(info->fileName, files[i].file_name.c_str());
      EXPECT_EQ(info->contentSize, files[i].bytes.size());
      unsigned char stored[16];
      unsigned char expected[16];
      EXPECT_EQ(fetch(archive, static_cast<int>(i), stored), files[i].bytes);
      CalcMD5Buf(files[i].bytes.data(), static_cast<int>(files[i].bytes.size()),
                 expected);
      EXPECT_EQ(std::memcmp(stored, expected, 16), 0);
    }
    // The later of two records with one alias wins; case matters.
    EXPECT_EQ(archive.FindAlias("binary"), 4);
    EXPECT_EQ(archive.FindAlias("Binary"), 3);
  }
}

TEST(PayloadWriter, OutputDoesNotDependOnThreadCount) {
  for (int solid : {0, 5}) {
    SCOPED_TRACE(solid);
    PayloadWriter writer;
    addAll(writer, sampleFiles());
    const auto one = writer.Build(solid, 6, 1);
    const auto many = writer.Build(solid, 6, 8);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(*one, *many);
  }
}

TEST(PayloadWriter, SolidBlocksAreNearlyEqualAndConsecutive) {
  PayloadWriter writer;
  addAll(writer, sampleFiles());
  const auto payload = writer.Build(4, 6, 0);
  ASSERT_TRUE(payload);
  const size_t c = kPayloadHeaderBytes;
  ASSERT_EQ(std::memcmp(payload->data() + c, "SolidHD", 8), 0);
  EXPECT_EQ(u32At(*payload, c + 8), 100u);
  EXPECT_EQ(u32At(*payload, c + 12), 0x20121111u);
  ASSERT_EQ(u32At(*payload, c + 16), 4u);
  const uint64_t stream = writer.RecordStreamBytes();
  uint32_t out_next = 0;
  uint32_t in_next = 20 + 16 * 4;
  for (int k = 0; k < 4; ++k) {
    const size_t entry = c + 20 + 16 * k;
    EXPECT_EQ(u32At(*payload, entry), out_next);
    const uint32_t out_size = u32At(*payload, entry + 4);
    EXPECT_TRUE(out_size == stream / 4 || out_size == stream / 4 + 1) << out_size;
    EXPECT_EQ(u32At(*payload, entry + 8), in_next);
    out_next += out_size;
    in_next += u32At(*payload, entry + 12);
  }
  EXPECT_EQ(out_next, stream);
  EXPECT_EQ(c + in_next, payload->size()) << "blocks end the payload";
}

TEST(PayloadWriter, BlockCountNeverExceedsStreamBytes) {
  // An empty payload has only the end record: 608 bytes, so at most 608
  // non-empty blocks, and the container caps at 256 anyway.
  PayloadWriter writer;
  const auto payload = writer.Build(256, 6);
  ASSERT_TRUE(payload);
  PayloadArchive archive;
  ASSERT_EQ(archive.LoadMemory(payload->data(), payload->size()), 0);
  EXPECT_EQ(archive.Count(), 0);
  EXPECT_TRUE(archive.IsSolid());
}

TEST(PayloadWriter, ChoosesBlocksByInputSize) {
  const struct {
    uint64_t bytes;
    int blocks;
  } cases[] = {{0, 1},           {608, 1},           {4u << 20, 1},
               {(4u << 20) + 1, 2}, {16174586, 4},    {(uint64_t{1} << 31) - 1, 256},
               // From 2 GiB on, the wide kind keeps blocks of 4 MiB.
               {uint64_t{1} << 31, 512}, {uint64_t{6} << 30, 1536}, {uint64_t{1} << 40, 65536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ChooseSolidBlocks(c.bytes), c.blocks);
  }
  // zstd: blocks of 8 MiB.
  EXPECT_EQ(ChooseSolidBlocks(8u << 20, SolidCodec::kZstd), 1);
  EXPECT_EQ(ChooseSolidBlocks((8u << 20) + 1, SolidCodec::kZstd), 2);
  EXPECT_EQ(ChooseSolidBlocks((uint64_t{1} << 31) - 1, SolidCodec::kZstd), 256);
  EXPECT_EQ(ChooseSolidBlocks(uint64_t{6} << 30, SolidCodec::kZstd), 768);
}

TEST(PayloadWriter, RefusesWhatTheRecordCannotHold) {
  const struct {
    size_t alias_length;
    size_t name_length;
    bool accepted;
  } cases[] = {{275, 10, true}, {276, 10, false}, {0, 299, true},
               {10, 300, false}, {10, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.alias_length) + "/" + std::to_string(c.name_length));
    PayloadWriter writer;
    std::string error;
    EXPECT_EQ(writer.AddFile(std::string(c.alias_length, 'a'),
                             std::string(c.name_length, 'n'), {}, &error),
              c.accepted);
    EXPECT_EQ(error.empty(), c.accepted) << error;
  }
  PayloadWriter writer;
  EXPECT_FALSE(writer.AddFile(std::string("a\0b", 3), "n", {}));
}

TEST(PayloadWriter, RefusesToReachTheSizeLimit) {
  // Header + one record + end record + 1000 bytes of data.
  const uint64_t needed = 64 + 2 * 608 + 1000;
  PayloadWriter fits(needed + 1);
  EXPECT_TRUE(fits.AddFile("a", "a", Bytes(1000)));
  PayloadWriter full(needed);
  std::string error;
  EXPECT_FALSE(full.AddFile("a", "a", Bytes(1000), &error));
  EXPECT_NE(error.find("limit"), std::string::npos) << error;
  EXPECT_EQ(full.FileCount(), 0u);

  // Incompressible data grows a little under zlib; the built payload is
  // held to the limit too.
  PayloadWriter tight(64 + 2 * 608 + 20000 + 1);
  ASSERT_TRUE(tight.AddFile("n", "n", noiseBytes(20000, 2)));
  EXPECT_FALSE(tight.Build(0, 9, 1, &error));
  EXPECT_NE(error.find("limit"), std::string::npos) << error;
}

TEST(PayloadWriter, RejectsBadBuildArguments) {
  PayloadWriter writer;
  for (auto [solid, level] : {std::pair{-1, 6}, {257, 6}, {1, -1}, {1, 10}}) {
    SCOPED_TRACE(std::to_string(solid) + "/" + std::to_string(level));
    std::string error;
    EXPECT_FALSE(writer.Build(solid, level, 1, &error));
    EXPECT_FALSE(error.empty());
  }
}

class PackageAssembly : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.ok()); }

  // Writes bytes to a file in the temporary root and returns its path.
  std::string save(const std::string& name, const Bytes& bytes) {
    const std::string path = root_ / name;
    EXPECT_TRUE(root_.writeFile(name, std::string(bytes.begin(), bytes.end())));
    return path;
  }

  // A stand-in launcher: filler around one unpatched marker.
  static Bytes fakeLauncher(size_t size, size_t marker_at) {
    Bytes image = noiseBytes(size, 3);
    std::memcpy(image.data() + marker_at, kMarkerText, kExportedOffsetSize);
    return image;
  }

  static Bytes samplePayload() {
    PayloadWriter writer;
    EXPECT_TRUE(writer.AddFile("install.xml", "l.xml", textBytes("<a/>")));
    EXPECT_TRUE(writer.AddFile("binary", "p.bin", noiseBytes(6000, 4)));
    auto payload = writer.Build(2, 6);
    return payload ? *payload : Bytes{};
  }

  TempRoot root_;
};

TEST_F(PackageAssembly, TrailersVerifyAndCoverWhatTheyShould) {
  const Bytes payload = samplePayload();
  for (TrailerKind kind : {TrailerKind::kV2, TrailerKind::kMd5}) {
    SCOPED_TRACE(TrailerMarker(kind));
    std::string error;
    const auto package = AssemblePackage(nullptr, payload, kind, &error);
    ASSERT_TRUE(package) << error;
    const std::string marker = TrailerMarker(kind);
    ASSERT_EQ(package->size(), payload.size() + marker.size() + 16);
    EXPECT_TRUE(verifyFileMD5Checksum(save("good", *package).c_str()));

    // A byte the digest covers breaks the check; with "v2sum: " the first
    // 5000 bytes are outside it.
    Bytes damaged = *package;
    damaged[4999] ^= 1;
    EXPECT_EQ(verifyFileMD5Checksum(save("early", damaged).c_str()),
              kind == TrailerKind::kV2);
    damaged = *package;
    damaged[5000] ^= 1;
    EXPECT_FALSE(verifyFileMD5Checksum(save("late", damaged).c_str()));
  }
  const auto bare = AssemblePackage(nullptr, payload, TrailerKind::kNone);
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, payload);
}

TEST_F(PackageAssembly, TrailerNeedsBytesToCover) {
  for (size_t size : {size_t{0}, size_t{100}, size_t{5000}}) {
    SCOPED_TRACE(size);
    Bytes package(size, 1);
    std::string error;
    EXPECT_FALSE(AppendTrailer(package, TrailerKind::kV2, &error));
    EXPECT_EQ(package.size(), size) << "left unchanged";
    // "MD5SUM: " covers everything before it, which must not be empty.
    EXPECT_EQ(AppendTrailer(package, TrailerKind::kMd5), size > 0);
  }
  Bytes package(5001, 1);
  ASSERT_TRUE(AppendTrailer(package, TrailerKind::kV2));
  EXPECT_TRUE(verifyFileMD5Checksum(save("small", package).c_str()));
}

TEST_F(PackageAssembly, LauncherImageCarriesThePatchedPayloadOffset) {
  const Bytes image = fakeLauncher(9000, 1234);
  const Bytes payload = samplePayload();
  std::string error;
  const auto package = AssemblePackage(&image, payload, TrailerKind::kV2, &error);
  ASSERT_TRUE(package) << error;

  EXPECT_EQ(u32At(*package, 1234), 9000u);
  EXPECT_EQ(std::memcmp(package->data() + 1238, kMarkerText + 4, 16), 0)
      << "the rest of the marker stays";
  Bytes expected_image = image;
  std::memset(expected_image.data() + 1234, 0, 4);
  Bytes actual_image(package->begin(), package->begin() + 9000);
  std::memset(actual_image.data() + 1234, 0, 4);
  EXPECT_EQ(actual_image, expected_image) << "nothing else of the image changes";

  EXPECT_EQ(LocatePayload(package->data(), package->size()), 9000u);
  EXPECT_EQ(LocatePayload(payload.data(), payload.size()), 0u);
  EXPECT_FALSE(LocatePayload(image.data(), image.size()));

  // A second patched copy inside the image, pointing at a decoy payload
  // placed in the image too: refused rather than shown.
  Bytes decoy = *package;
  std::memcpy(decoy.data() + 3000, package->data() + 1234, kExportedOffsetSize);
  std::memcpy(decoy.data() + 5000, payload.data(), std::min<size_t>(payload.size(), 3000));
  decoy[3000] = static_cast<unsigned char>(5000 & 0xff);
  decoy[3001] = static_cast<unsigned char>(5000 >> 8);
  decoy[3002] = decoy[3003] = 0;
  EXPECT_FALSE(LocatePayload(decoy.data(), decoy.size(), &error));
  EXPECT_NE(error.find("2 times"), std::string::npos) << error;

  const std::string path = save("pkg", *package);
  EXPECT_TRUE(verifyFileMD5Checksum(path.c_str()));
  PayloadArchive archive;
  ASSERT_EQ(archive.Load(path.c_str(), 9000), 0);
  EXPECT_EQ(archive.Count(), 2);
}

TEST_F(PackageAssembly, ImageMarkerMustBeUnambiguous) {
  const Bytes payload = samplePayload();
  std::string error;
  const Bytes no_marker = noiseBytes(6000, 5);
  EXPECT_FALSE(AssemblePackage(&no_marker, payload, TrailerKind::kV2, &error));
  EXPECT_NE(error.find("marker"), std::string::npos) << error;

  Bytes twice = fakeLauncher(6000, 100);
  std::memcpy(twice.data() + 3000, kMarkerText, kExportedOffsetSize);
  EXPECT_FALSE(AssemblePackage(&twice, payload, TrailerKind::kV2, &error));

  // An image already packed has no unpatched marker left.
  const Bytes once = fakeLauncher(6000, 100);
  const auto packed = AssemblePackage(&once, payload, TrailerKind::kV2);
  ASSERT_TRUE(packed);
  EXPECT_FALSE(AssemblePackage(&*packed, payload, TrailerKind::kV2, &error));
}

TEST_F(PackageAssembly, ElfImagePatchesTheMarkerInWritableData) {
  // A 64-bit ELF image whose marker text sits both in a read-only segment
  // (a constant) and in the writable one (the array itself).
  Bytes image(8000, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(image.data(), ident, sizeof ident);
  auto put = [&](size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) image[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  put(0x20, 64, 8);  // program header table offset
  put(0x36, 56, 2);  // entry size
  put(0x38, 2, 2);   // entries
  const struct {
    uint32_t flags;
    uint64_t offset, size;
  } segments[] = {{4 /* R */, 0, 4000}, {6 /* RW */, 4000, 4000}};
  for (int i = 0; i < 2; ++i) {
    const size_t entry = 64 + 56 * i;
    put(entry, 1, 4);  // PT_LOAD
    put(entry + 4, segments[i].flags, 4);
    put(entry + 8, segments[i].offset, 8);
    put(entry + 32, segments[i].size, 8);
  }
  std::memcpy(image.data() + 1000, kMarkerText, kExportedOffsetSize);
  std::memcpy(image.data() + 5000, kMarkerText, kExportedOffsetSize);

  std::string error;
  EXPECT_EQ(FindExportedOffset(image.data(), image.size(), &error), 5000u) << error;

  // Damaged headers and cut images never lead the search outside the image
  // (the sanitizer build checks); whatever is found is one of the copies.
  for (size_t at = 0; at < 64 + 2 * 56; ++at) {
    for (unsigned char value : {0x00, 0x7f, 0xff}) {
      Bytes damaged = image;
      damaged[at] = value;
      const auto found = FindExportedOffset(damaged.data(), damaged.size());
      EXPECT_TRUE(!found || *found == 1000u || *found == 5000u) << at;
    }
  }
  for (size_t cut = 0; cut < image.size(); cut += 97) {
    const auto found = FindExportedOffset(image.data(), cut);
    if (cut < 5020)
      EXPECT_TRUE(!found || *found == 1000u) << cut;
    else
      EXPECT_EQ(found, 5000u) << cut;
    LocatePayload(image.data(), cut);
  }

  // Readers of the packed image find the payload only through the copy
  // the launcher reads, and refuse an image with a second copy in its
  // loaded segments (a decoy a reader could be shown instead).
  {
    const Bytes payload = samplePayload();
    Bytes single = image;
    std::memset(single.data() + 1000, 0, kExportedOffsetSize);
    const auto package = AssemblePackage(&single, payload, TrailerKind::kV2, &error);
    ASSERT_TRUE(package) << error;
    EXPECT_EQ(LocatePayload(package->data(), package->size(), &error), 8000u) << error;

    Bytes decoy = *package;  // a patched copy in read-only data, pointing elsewhere
    std::memcpy(decoy.data() + 1000, decoy.data() + 5000, kExportedOffsetSize);
    EXPECT_FALSE(LocatePayload(decoy.data(), decoy.size(), &error));
    EXPECT_NE(error.find("2 times"), std::string::npos) << error;

    Bytes read_only = *package;  // the only copy moved out of writable data
    std::memcpy(read_only.data() + 1000, read_only.data() + 5000, kExportedOffsetSize);
    std::memset(read_only.data() + 5000, 0, kExportedOffsetSize);
    EXPECT_FALSE(LocatePayload(read_only.data(), read_only.size(), &error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;

    // A copy in the payload (a packed file) is no part of the image.
    Bytes nested = single;
    std::memcpy(nested.data() + 7000, kMarkerText, kExportedOffsetSize);
    std::vector<unsigned char> inner(nested.begin() + 6990, nested.begin() + 7030);
    PayloadWriter writer;
    ASSERT_TRUE(writer.AddFile("inner", "inner.bin", inner));
    const auto stored = writer.Build(0, 0, 1);
    ASSERT_TRUE(stored);
    const auto carrier = AssemblePackage(&single, *stored, TrailerKind::kV2, &error);
    ASSERT_TRUE(carrier) << error;
    EXPECT_EQ(LocatePayload(carrier->data(), carrier->size(), &error), 8000u) << error;
  }

  // With both copies in read-only data there is nothing to patch.
  std::memcpy(image.data() + 2000, kMarkerText, kExportedOffsetSize);
  std::memset(image.data() + 5000, 0, kExportedOffsetSize);
  EXPECT_FALSE(FindExportedOffset(image.data(), image.size(), &error));
}

}  // namespace
