#include "package_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "md5.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PackageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pkgfile_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string write(const Bytes& b) {
    const std::string path = root_ + "/pkg" + std::to_string(serial_++);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
  }
  bool verify(const Bytes& b) { return verifyFileMD5Checksum(write(b).c_str()); }

  std::string root_;
  int serial_ = 0;
};

Bytes body(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  return b;
}

// Appends marker + digest of the range the marker covers.
void appendTrailer(Bytes& b, const std::string& marker) {
  const size_t start = marker == kTrailerMarkerV2 ? kTrailerV2Skip : 0;
  unsigned char d[16];
  CalcMD5Buf(b.data() + start, static_cast<int>(b.size() - start), d);
  b.insert(b.end(), marker.begin(), marker.end());
  b.insert(b.end(), d, d + 16);
}

Bytes signedPackage(size_t n, const std::string& marker) {
  Bytes b = body(n);
  appendTrailer(b, marker);
  return b;
}

TEST_F(PackageFileTest, TrailerForms) {
  const size_t n = 30000;
  const size_t v2_marker_at = n, full_marker_at = n;
  struct Case {
    const char* name;
    std::string marker;
    long flip;      // byte to flip, -1 none
    size_t append;  // junk bytes after the digest
    bool want;
  } cases[] = {
      {"v2 intact", kTrailerMarkerV2, -1, 0, true},
      {"full intact", kTrailerMarkerFull, -1, 0, true},
      {"v2 ignores first 5000 bytes", kTrailerMarkerV2, 4999, 0, true},
      {"v2 covers byte 5000", kTrailerMarkerV2, 5000, 0, false},
      {"v2 covers byte before marker", kTrailerMarkerV2, static_cast<long>(v2_marker_at - 1), 0, false},
      {"full covers byte 0", kTrailerMarkerFull, 0, 0, false},
      {"digest byte damaged", kTrailerMarkerFull, static_cast<long>(full_marker_at + 8 + 15), 0, false},
      {"marker damaged", kTrailerMarkerV2, static_cast<long>(v2_marker_at), 0, false},
      {"junk after digest", kTrailerMarkerV2, -1, 1000, true},
      {"trailer too far from the end", kTrailerMarkerV2, -1, 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = signedPackage(n, c.marker);
    if (c.flip >= 0) b[c.flip] ^= 0x01;
    // Junk that cannot contain a marker.
    b.insert(b.end(), c.append, 'x');
    EXPECT_EQ(verify(b), c.want);
  }
  EXPECT_STREQ(checksummingSignatures[0], "SupportsSignedInstallers");
}

TEST_F(PackageFileTest, DamagedOrMissingTrailer) {
  EXPECT_FALSE(verifyFileMD5Checksum((root_ + "/missing").c_str()));
  EXPECT_FALSE(verifyFileMD5Checksum(root_.c_str()));  // a directory
  EXPECT_FALSE(verify(body(25000)));                     // no marker at all

  // Shorter than 24 bytes, even with a valid full-form trailer.
  Bytes tiny = signedPackage(0, kTrailerMarkerFull);
  ASSERT_EQ(tiny.size(), 24u);
  EXPECT_FALSE(verify(Bytes(tiny.begin(), tiny.end() - 1)));

  // Full form over an empty range.
  EXPECT_FALSE(verify(Bytes{'M', 'D', '5', 'S', 'U', 'M', ':', ' ', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                            10, 11, 12, 13, 14, 15, 16}));

  // v2 marker at offset 5000 or lower covers nothing.
  for (size_t at : {size_t{100}, size_t{5000}}) {
    SCOPED_TRACE(at);
    Bytes b = body(at);
    const std::string marker = kTrailerMarkerV2;
    b.insert(b.end(), marker.begin(), marker.end());
    b.insert(b.end(), 16, 0);  // the digest does not matter: nothing is covered
    EXPECT_FALSE(verify(b));
  }

  // Digest cut off by the end of the file.
  Bytes cut = signedPackage(8000, kTrailerMarkerV2);
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(verify(cut));
}

TEST_F(PackageFileTest, MarkerNearestTheEndWins) {
  // An older trailer that matches, followed by data and a newer one.
  Bytes good_then_bad = signedPackage(9000, kTrailerMarkerV2);
  Bytes more = body(100);
  good_then_bad.insert(good_then_bad.end(), more.begin(), more.end());
  appendTrailer(good_then_bad, kTrailerMarkerFull);
  EXPECT_TRUE(verify(good_then_bad));

  good_then_bad.back() ^= 0x80;  // the later digest no longer matches
  EXPECT_FALSE(verify(good_then_bad));

  // A v2 marker found after a full-form one: the later one decides.
  Bytes full_then_v2 = signedPackage(9000, kTrailerMarkerFull);
  appendTrailer(full_then_v2, kTrailerMarkerV2);
  EXPECT_TRUE(verify(full_then_v2));
}

TEST(PayloadHeader, MagicWords) {
  unsigned char good[kPayloadHeaderSize];
  writePayloadHeader(good);
  const struct {
    int byte;
    int want;
  } cases[] = {{-1, 0}, {0, -5}, {3, -5}, {4, -6}, {7, -6}, {8, -7}, {11, -7}, {12, 0}, {63, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    unsigned char h[kPayloadHeaderSize];
    std::memcpy(h, good, sizeof h);
    if (c.byte >= 0) h[c.byte] ^= 0xFF;
    EXPECT_EQ(checkPayloadHeader(h, sizeof h), c.want);
  }
  EXPECT_EQ(checkPayloadHeader(good, kPayloadHeaderSize - 1), -4);
}

TEST(ExportedOffset, MarkerAndPatchedValue) {
  uint32_t offset = 7;
  const unsigned char unpatched[4] = {'_', 'B', 'I', 'N'};
  EXPECT_FALSE(payloadOffsetFromMarker(unpatched, &offset));
  const unsigned char patched[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_TRUE(payloadOffsetFromMarker(patched, &offset));
  EXPECT_EQ(offset, 0x12345678u);

  // This test program carries the unpatched array, and its full text
  // exactly once, so a packaging tool patches the right bytes.
  EXPECT_FALSE(getExportedPayloadOffset(&offset));
  std::ifstream self("/proc/self/exe", std::ios::binary);
  Bytes image((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const long first = findExportedOffsetMarker(image.data(), image.size());
  ASSERT_GE(first, 0);
  EXPECT_EQ(findExportedOffsetMarker(image.data() + first + 1, image.size() - first - 1), -1);

  Bytes small = body(100);
  EXPECT_EQ(findExportedOffsetMarker(small.data(), small.size()), -1);
  std::memcpy(small.data() + 60, exportedoffset, kExportedOffsetSize);
  EXPECT_EQ(findExportedOffsetMarker(small.data(), small.size()), 60);
  small[60 + 19] = 'x';  // terminator gone: not the array
  EXPECT_EQ(findExportedOffsetMarker(small.data(), small.size()), -1);
}

}  // namespace
