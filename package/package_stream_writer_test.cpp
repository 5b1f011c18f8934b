// The streaming package writer must write byte for byte what the
// in-memory writer assembles, and fail cleanly when an input misbehaves.
#include "package_stream_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "package_file.h"
#include "payload_writer.h"
#include "temp_root_test_helper.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The standard fixes mt19937's output for a given seed, so each run packs the same bytes. Values
// stay in 0 to 15, half of each byte, which leaves zlib something to gain without collapsing a
// large file to almost nothing.
Bytes noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random() % 16);  // compresses a little
  return bytes;
}

// A stand-in launcher image: bytes around one unpatched marker.
Bytes fakeImage() {
  // sizeof counts the terminating zero, so the marker takes 20 bytes, 3000 to 3019, well inside
  // the 9000.
  Bytes image(9000, 0x90);
  const char marker[] = "_BINARYIMAGEOFFSET_";
  std::memcpy(image.data() + 3000, marker, sizeof marker);
  return image;
}

Bytes readAll(int fd) {
  Bytes out;
  unsigned char chunk[65536];
  off_t at = 0;
  // pread takes its own offset, so it does not matter where the writer left the descriptor's
  // position. A read error ends the loop like end of file, and the short result then fails the
  // comparison.
  for (ssize_t got; (got = pread(fd, chunk, sizeof chunk, at)) > 0; at += got)
    out.insert(out.end(), chunk, chunk + got);
  return out;
}

class PackageStreamWriterTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from add only, not from the test. It comes before both
  // push_backs, so files_ and contents_ keep the same length.
  void add(const std::string& alias, const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(root_.writeFile(name, std::string(bytes.begin(), bytes.end())));
    // The size is taken now and not refreshed: a test that rewrites the file afterwards gives the
    // writer a stale size.
    files_.push_back(PackFile{alias, name, root_ / name, bytes.size()});
    contents_.push_back(bytes);
  }

  // The package the in-memory writer assembles for the same files.
  Bytes expected(int blocks, TrailerKind trailer) {
    PayloadWriter writer;
    for (size_t i = 0; i < files_.size(); ++i)
      EXPECT_TRUE(writer.AddFile(files_[i].alias, files_[i].file_name, contents_[i]));
    // Block count and level must match those streamed passes, since both decide the compressed
    // bytes.
    auto payload = writer.Build(blocks, 6, 2);
    EXPECT_TRUE(payload.has_value());
    const Bytes image = fakeImage();
    auto package = AssemblePackage(&image, *payload, trailer);
    EXPECT_TRUE(package.has_value());
    return package ? *package : Bytes{};
  }

  // Returns the writer's verdict. *out is filled even when the writer fails, but left alone, like
  // *error, when the file cannot be opened.
  bool streamed(int blocks, TrailerKind trailer, Bytes* out, std::string* error) {
    const std::string path = root_ / "out.bin";
    // Each call reuses the same name, so O_TRUNC supplies the empty file the writer requires;
    // O_RDWR lets readAll use the same descriptor.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const Bytes image = fakeImage();
    const bool ok = WriteSolidPackage(fd, &image, files_, blocks, 6, 3, trailer, error);
    *out = readAll(fd);
    close(fd);
    return ok;
  }

  TempRoot root_;
  // Entry i here and entry i of contents_ describe the same file.
  std::vector<PackFile> files_;
  std::vector<Bytes> contents_;
};

TEST_F(PackageStreamWriterTest, WritesWhatTheInMemoryWriterAssembles) {
  add("install.xml", "launcher.xml", Bytes{'<', 'a', '/', '>'});
  add("empty", "empty.txt", {});
  add("binary", "product.bin", noise(700000, 1));
  add("binary", "product2.bin", noise(3000, 2));
  // 1 and 256 are the ends of the block range this overload accepts.
  const struct {
    int blocks;
    TrailerKind trailer;
  } cases[] = {{1, TrailerKind::kV2}, {3, TrailerKind::kMd5}, {17, TrailerKind::kNone},
               {256, TrailerKind::kV2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    Bytes got;
    std::string error;
    ASSERT_TRUE(streamed(c.blocks, c.trailer, &got, &error)) << error;
    // Comparing to a bool keeps package bytes out of the failure message.
    EXPECT_TRUE(got == expected(c.blocks, c.trailer));
  }
}

// The other kinds too: zstd blocks, and the wide table (from a small
// stream through the writer's seam, or from more than 256 blocks).
TEST_F(PackageStreamWriterTest, WritesEveryKindAsTheInMemoryWriter) {
  add("install.xml", "launcher.xml", Bytes{'<', 'a', '/', '>'});
  add("binary", "product.bin", noise(500000, 3));
  // Rows two and four turn wide because wide_from is 1 and the stream is longer than that; row
  // three does so by its count alone, 300 being over 256.
  const struct {
    SolidCodec codec;
    int level;
    uint64_t wide_from;
    int blocks;
  } cases[] = {{SolidCodec::kZstd, 3, kNarrowSolidLimit, 4},
               {SolidCodec::kZlib, 6, 1, 3},
               {SolidCodec::kZlib, 1, kNarrowSolidLimit, 300},
               {SolidCodec::kZstd, 5, 1, 2}};
  for (const auto& c : cases) {
    if (!solidCodecAvailable(c.codec)) continue;
    SCOPED_TRACE(c.blocks);
    SolidFormat format;
    format.codec = c.codec;
    format.level = c.level;
    format.wide_from = c.wide_from;
    // expected and streamed are tied to level 6 and the overload without a SolidFormat, so both
    // packages are built here.
    PayloadWriter writer;
    for (size_t i = 0; i < files_.size(); ++i)
      ASSERT_TRUE(writer.AddFile(files_[i].alias, files_[i].file_name, contents_[i]));
    const auto payload = writer.Build(c.blocks, format, 2);
    ASSERT_TRUE(payload.has_value());
    const Bytes image = fakeImage();
    const auto want = AssemblePackage(&image, *payload, TrailerKind::kV2);
    ASSERT_TRUE(want.has_value());

    const std::string path = root_ / "out.bin";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string error;
    // EXPECT rather than ASSERT, so a failure still reaches the close below.
    EXPECT_TRUE(WriteSolidPackage(fd, &image, files_, c.blocks, format, 3, TrailerKind::kV2, &error))
        << error;
    EXPECT_TRUE(readAll(fd) == *want);
    close(fd);
  }
}

TEST_F(PackageStreamWriterTest, InputsThatMisbehaveFailWithTheirPath) {
  add("a", "a.bin", noise(5000, 3));
  Bytes got;
  std::string error;
  // Grown, shrunk and vanished after their sizes were taken.
  for (const char* text : {static_cast<const char*>("longer than it was"), "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(text == nullptr ? "missing" : text);
    if (text != nullptr) {
      ASSERT_TRUE(root_.writeFile("a.bin", text));
    } else {
      // The missing case runs last because unlink needs the file that the earlier rounds wrote.
      ASSERT_EQ(unlink((root_ / "a.bin").c_str()), 0);
    }
    EXPECT_FALSE(streamed(1, TrailerKind::kV2, &got, &error));
    EXPECT_NE(error.find(root_ / "a.bin"), std::string::npos) << error;
  }
  // a.bin is gone by now, yet the error has to name the block count: a bad count must be reported
  // ahead of a missing input.
  EXPECT_FALSE(streamed(0, TrailerKind::kV2, &got, &error));
  EXPECT_NE(error.find("block count"), std::string::npos) << error;
}

}  // namespace
