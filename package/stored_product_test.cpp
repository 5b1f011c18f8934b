// The product package kept as a stored record in a launcher package: found
// where the launcher's own walk finds it, loaded in place, and every
// launcher package that holds no such record, or a damaged one, told apart.
#include "stored_product.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "package_test_support.h"
#include "payload.h"
#include "payload_writer.h"

namespace {

using namespace package_test;

class StoredProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/stored_product_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    // The product package: a solid payload with its trailer.
    PayloadWriter product;
    ASSERT_TRUE(product.AddFile("install.xml", "install.xml", toBytes("<QuarnGroupInstallation/>")));
    ASSERT_TRUE(product.AddFile("data", "data.txt", toBytes(std::string(5000, 'd'))));
    auto payload = product.Build(2, 6, 1);
    ASSERT_TRUE(payload.has_value());
    auto assembled = AssemblePackage(nullptr, *payload, TrailerKind::kMd5);
    ASSERT_TRUE(assembled.has_value());
    product_ = *assembled;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A launcher package around records (none of them solid unless asked):
  // an image of filler bytes with its payload-offset marker.
  Bytes launcherPackage(const std::vector<std::pair<std::string, bool>>& binaries, int solid = 0) {
    PayloadWriter outer;
    EXPECT_TRUE(outer.AddFile("install.xml", "launcher.xml", toBytes("<FileSet/>")));
    EXPECT_TRUE(outer.AddFile("installer_console", "console", toBytes(std::string(3000, 'c'))));
    for (const auto& [alias, stored] : binaries) {
      EXPECT_TRUE(stored ? outer.AddStoredFile(alias, "product.bin", product_)
                         : outer.AddFile(alias, "product.bin", product_));
    }
    auto payload = outer.Build(solid, 6, 1);
    EXPECT_TRUE(payload.has_value());
    Bytes image(6000, 'I');
    const std::string marker = std::string("_BIN") + kExportedOffsetTail;
    std::memcpy(image.data() + 1000, marker.data(), marker.size() + 1);
    auto assembled = AssemblePackage(&image, *payload, TrailerKind::kV2);
    EXPECT_TRUE(assembled.has_value());
    return assembled ? *assembled : Bytes();
  }

  int open(const Bytes& bytes) {
    const std::string path = root_ + "/pkg" + std::to_string(files_++);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }

  // Where the product package lies in a launcher package, by search.
  int64_t productAt(const Bytes& package) const {
    const auto at = std::search(package.begin(), package.end(), product_.begin(), product_.end());
    return at == package.end() ? -1 : at - package.begin();
  }

  std::string root_;
  Bytes product_;
  int files_ = 0;
};

TEST_F(StoredProductTest, FoundAndLoadedInPlace) {
  // The last record under the alias counts, as for the launcher.
  for (const auto& binaries : std::vector<std::vector<std::pair<std::string, bool>>>{
           {{"binary", true}}, {{"binary", false}, {"binary", true}}}) {
    const Bytes package = launcherPackage(binaries);
    const int fd = open(package);
    int64_t begin = -1, end = -1;
    ASSERT_EQ(FindStoredProduct(fd, &begin, &end), 0);
    EXPECT_EQ(begin, productAt(package));
    EXPECT_EQ(end - begin, static_cast<int64_t>(product_.size()));
    EXPECT_EQ(0, std::memcmp(package.data() + begin, product_.data(), product_.size()));
    PayloadArchive archive;
    ASSERT_EQ(archive.LoadRange(fd, begin, end), 0);
    EXPECT_TRUE(archive.IsSolid());
    int size = 0;
    TUtils::PtrArray<unsigned char> data;
    ASSERT_EQ(archive.FetchAlias("data", size, data, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.get()), size), std::string(5000, 'd'));
    ::close(fd);
  }
}

TEST_F(StoredProductTest, NothingToHandOverIsToldApartFromDamage) {
  Bytes no_magic = product_;
  no_magic[4] ^= 1;
  Bytes cut = launcherPackage({{"binary", true}});
  const int64_t at = productAt(cut);
  ASSERT_GT(at, 0);
  cut.resize(static_cast<size_t>(at) + 100);  // inside the stored record
  Bytes lying = launcherPackage({{"binary", true}});
  const int64_t header = productAt(lying) - kRecordHeaderSize;
  put32(lying, static_cast<size_t>(header) + 4, static_cast<uint32_t>(product_.size() + 1));
  Bytes beyond = launcherPackage({{"binary", true}});
  put32(beyond, static_cast<size_t>(header) + 4, 0x7FFFFFF0u);
  put32(beyond, static_cast<size_t>(header) + 8, 0x7FFFFFF0u);
  const struct {
    const char* name;
    Bytes bytes;
    int want;
  } cases[] = {
      {"a product package as it is", product_, 1},
      {"no payload anywhere", no_magic, 1},
      {"the product package compressed", launcherPackage({{"binary", false}}), 1},
      {"a stored one replaced by a compressed one", launcherPackage({{"binary", true}, {"binary", false}}), 1},
      {"no binary record", launcherPackage({{"other", true}}), 1},
      {"a solid launcher package", launcherPackage({{"binary", true}}, 1), 1},
      {"an empty file", Bytes(), 1},
      {"cut inside the stored record", cut, PAYLOAD_CUT},
      {"sizes that disagree", lying, PAYLOAD_BAD_SIZES},
      {"a stored record reaching beyond the file", beyond, PAYLOAD_CUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open(c.bytes);
    int64_t begin = -1, end = -1;
    EXPECT_EQ(FindStoredProduct(fd, &begin, &end), c.want);
    EXPECT_EQ(begin, -1);
    ::close(fd);
  }
  EXPECT_EQ(FindStoredProduct(-1, nullptr, nullptr), 1);
}

// A range is read within its bounds only: an end beyond the file, and a
// range that ends before the product package does, are refused.
TEST_F(StoredProductTest, LoadRangeStaysWithinItsBounds) {
  const Bytes package = launcherPackage({{"binary", true}});
  const int fd = open(package);
  int64_t begin = 0, end = 0;
  ASSERT_EQ(FindStoredProduct(fd, &begin, &end), 0);
  PayloadArchive archive;
  EXPECT_EQ(archive.LoadRange(fd, begin, static_cast<int64_t>(package.size()) + 1), PAYLOAD_SEEK);
  EXPECT_EQ(archive.LoadRange(fd, end + 1, end), PAYLOAD_SEEK);
  EXPECT_EQ(archive.LoadRange(fd, begin, begin + 40), PAYLOAD_READ);
  // Cut inside its last block (behind it lies only its 24-byte trailer):
  // the container says more than the range holds.
  EXPECT_EQ(archive.LoadRange(fd, begin, end - 30), -28);
  EXPECT_FALSE(archive.IsLoaded());
  EXPECT_EQ(archive.LoadRange(-1, 0, 0), PAYLOAD_OPEN);
  ::close(fd);
}

}  // namespace
