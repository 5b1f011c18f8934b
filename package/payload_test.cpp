#include "payload.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "package_test_support.h"
#include "payload_writer.h"

namespace {

using namespace package_test;

// Gives each test its own scratch directory, which is removed afterwards together with any file
// that write() put there.
class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the template falls back to /tmp.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/payload_XXXXXX";
    // mkdtemp replaces the XXXXXX inside the buffer itself, so the string must be writable, and
    // root_ is copied from it only once the directory exists.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string write(const Bytes& b) {
    const std::string path = root_ + "/pkg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out. A second call overwrites the same file.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
  }

  std::string root_;
};

int loadBytes(PayloadArchive& a, const Bytes& b) { return a.LoadMemory(b.data(), b.size()); }

// Fetches by alias and checks the buffer rule on the way: the buffer is one byte longer than the
// content, so an empty file comes back as size 0 with a one-byte buffer.
std::string fetchText(const PayloadArchive& a, const char* alias) {
  int size = -1;
  TUtils::PtrArray<unsigned char> data;
  // The marker text equals no sample content, so a failed fetch shows up as a mismatch in the
  // caller's comparison.
  if (a.FetchAlias(alias, size, data, nullptr) != 0) return "<fetch failed>";
  EXPECT_EQ(data.size(), size + 1);
  EXPECT_EQ(data[size], 0) << "fetched data must end in a zero byte";
  return std::string(reinterpret_cast<const char*>(data.get()), size);
}

// The order matters, since tests use the indexes: "binary" is 1, the two "dup" records are 3 and
// 5, and "Dup" at 4 differs only in case. The end record is not counted, which leaves six files.
std::vector<Record> sampleRecords() {
  Record xml = file("install.xml", "launcher_wrapper.xml", "<QuarnGroupInstallation/>");
  Record bin = file("binary", "product.pkg", std::string(3000, 'P') + "tail");
  Record empty = file("empty", "empty.txt", "");
  Record first_dup = file("dup", "old.txt", "old contents");
  Record upper = file("Dup", "upper.txt", "upper case alias");
  Record later_dup = file("dup", "new.txt", "new contents");
  return {xml, bin, empty, first_dup, upper, later_dup, endRecord()};
}

TEST_F(PayloadTest, LoadAndFetchBothKinds) {
  // Zero blocks builds the plain layout; one and three build solid containers.
  for (int blocks : {0, 1, 3}) {
    SCOPED_TRACE(blocks);
    PayloadArchive a;
    ASSERT_EQ(loadBytes(a, payload(sampleRecords(), blocks)), 0);
    EXPECT_EQ(a.IsSolid(), blocks > 0);
    ASSERT_EQ(a.Count(), 6);
    EXPECT_STREQ(a.Files()[1].fileName, "product.pkg");
    EXPECT_EQ(a.Files()[1].contentSize, 3004u);
    // In the plain layout positions count from the payload start, so the first record sits behind
    // the 64-byte header. In the solid layout they count within the unpacked stream, which starts
    // at 0.
    EXPECT_EQ(a.Files()[0].position, blocks > 0 ? 0u : 64u);

    EXPECT_EQ(fetchText(a, "install.xml"), "<QuarnGroupInstallation/>");
    EXPECT_EQ(fetchText(a, "binary"), std::string(3000, 'P') + "tail");
    EXPECT_EQ(fetchText(a, "empty"), "");
    EXPECT_EQ(fetchText(a, "dup"), "new contents");  // the later record wins
    EXPECT_EQ(a.FindAlias("dup"), 5);
    EXPECT_EQ(fetchText(a, "Dup"), "upper case alias");
    EXPECT_EQ(a.FindAlias("DUP"), -1);
    EXPECT_EQ(a.FindAlias(nullptr), -1);
  }
}

TEST_F(PayloadTest, FromPackageFileAtOffset) {
  Bytes pkg(5000, 0xCC);  // stands in for the launcher image
  Bytes p = payload(sampleRecords(), 2);
  pkg.insert(pkg.end(), p.begin(), p.end());
  // A marker and 16 more bytes follow the payload; loading must stop at the end record and ignore
  // them.
  pkg.insert(pkg.end(), {'v', '2', 's', 'u', 'm', ':', ' '});
  pkg.insert(pkg.end(), 16, 0);
  const std::string path = write(pkg);

  PayloadArchive a;
  ASSERT_EQ(a.Load(path.c_str(), 5000), 0);
  EXPECT_EQ(fetchText(a, "install.xml"), "<QuarnGroupInstallation/>");

  // The archive is still loaded here, so this also shows that a failed Load drops the earlier
  // table.
  EXPECT_EQ(a.Load((root_ + "/missing").c_str(), 0), -2);
  EXPECT_FALSE(a.IsLoaded());
  EXPECT_EQ(a.Count(), 0);
  // An offset beyond the end and a negative one share a code. Ten bytes before the end there is
  // too little room for a 64-byte header, hence -4, and at 4999 the header would start with a 0xCC
  // filler byte, hence -5.
  EXPECT_EQ(a.Load(path.c_str(), static_cast<int>(pkg.size()) + 1), -3);
  EXPECT_EQ(a.Load(path.c_str(), -1), -3);
  EXPECT_EQ(a.Load(path.c_str(), static_cast<int>(pkg.size()) - 10), -4);
  EXPECT_EQ(a.Load(path.c_str(), 4999), -5);
}

TEST_F(PayloadTest, LoadingErrors) {
  auto withHeaderWord = [](int word, uint32_t v) {
    Bytes b = payload(sampleRecords(), 0);
    put32(b, 4 * word, v);
    return b;
  };
  Record bad_kind = endRecord();
  bad_kind.kind = 0x63270012;
  Record stored = file("s", "s", "stored bytes");
  stored.kind = kRecordStored;
  Record stored_longer = stored;  // the data holds one byte more than the contents
  stored_longer.storedSize = 13;
  stored_longer.data = toBytes("stored bytes!");
  Record stored_shorter = stored;
  stored_shorter.contentSize = 13;
  Record stored_beyond = stored;
  stored_beyond.contentSize = stored_beyond.storedSize = 0x7FFFFFF0u;
  Record huge_stored = file("x", "x", "abc");
  huge_stored.storedSize = 0xFFFFFFF0u;
  Record solid_mismatch = file("x", "x", "abcdef");
  solid_mismatch.contentSize = 5;
  Record lying_content = file("x", "x", "abc");
  lying_content.contentSize = 0xFFFFFFFFu;

  struct Case {
    const char* name;
    Bytes bytes;
    int want;
  } cases[] = {
      {"no header", Bytes(63, 0), -4},
      {"magic 0", withHeaderWord(0, 1), -5},
      {"magic 1", withHeaderWord(1, 1), -6},
      {"magic 2", withHeaderWord(2, 1), -7},
      {"first record of unknown kind", payload({bad_kind}, 0), -8},
      {"unknown kind after a file", payload({file("a", "a", "a"), bad_kind}, 0), -8},
      {"no end record", payload({file("a", "a", "a")}, 0), -9},
      {"no end record, solid", payload({file("a", "a", "a")}, 1), -9},
      {"stored size beyond the end", payload({huge_stored, endRecord()}, 0), -9},
      {"solid sizes disagree", payload({solid_mismatch, endRecord()}, 1), -10},
      {"solid content size far too big", payload({lying_content, endRecord()}, 1), -10},
      // Inside a solid container every record is raw already: the stored
      // kind names nothing there.
      {"stored record in a solid stream", payload({stored, endRecord()}, 1), -8},
      {"stored sizes disagree (data longer)", payload({stored_longer, endRecord()}, 0), -10},
      {"stored sizes disagree (contents longer)", payload({stored_shorter, endRecord()}, 0), -10},
      {"stored bytes beyond the end", payload({stored_beyond, endRecord()}, 0), -9},
      {"stored record cut", [&] {
         Bytes b = payload({stored, endRecord()}, 0);
         b.resize(64 + 608 + 5);
         return b;
       }(), -9},
      {"broken container", [] {
         Bytes b = payload(sampleRecords(), 1);
         put32(b, 64 + 12, 0x20121112u);  // stamp: no longer a container at all
         return b;
       }(), -8},
      {"container block cut", [] {
         Bytes b = payload(sampleRecords(), 1);
         b.resize(b.size() - 1);
         return b;
       }(), -28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadArchive a;
    EXPECT_EQ(loadBytes(a, c.bytes), c.want);
    EXPECT_FALSE(a.IsLoaded());
    EXPECT_EQ(a.Count(), 0);
  }
}

// A payload cut at any byte (every record boundary included) fails
// cleanly, and a failed load leaves an earlier table released.
TEST_F(PayloadTest, TruncatedAnywhere) {
  for (int blocks : {0, 2}) {
    SCOPED_TRACE(blocks);
    const Bytes full = payload(sampleRecords(), blocks);
    // A cut solid payload can also fail in the container checks, which have codes of their own.
    const std::set<int> allowed = blocks > 0 ? std::set<int>{-4, -8, -9, -11, -27, -28, -29}
                                             : std::set<int>{-4, -8, -9};
    PayloadArchive a;
    for (size_t cut = 0; cut < full.size(); ++cut) {
      // Loading the full payload before each cut gives the archive a table to lose; otherwise a
      // count of 0 would prove nothing.
      ASSERT_EQ(loadBytes(a, full), 0);
      const int rc = a.LoadMemory(full.data(), cut);
      ASSERT_TRUE(allowed.count(rc)) << "cut at " << cut << " gave " << rc;
      ASSERT_EQ(a.Count(), 0);
    }
  }
}

// Inside a sound container, a record stream cut at any record boundary,
// or inside a header or data, is refused as cut off.
TEST_F(PayloadTest, SolidStreamCutAtRecordBoundaries) {
  const std::vector<Record> records = sampleRecords();
  const Bytes stream = recordStream(records, true);
  std::vector<size_t> cuts;
  size_t at = 0;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    cuts.push_back(at);                   // boundary
    // A record header takes 608 bytes, so 300 falls well inside it.
    cuts.push_back(at + 300);             // inside the header
    at += kRecordHeaderSize + records[i].content.size();
    // Here at is already the next boundary, so one less drops the last data byte. An empty file
    // has no data, and the cut would land in its header.
    if (!records[i].content.empty()) cuts.push_back(at - 1);  // inside the data
  }
  cuts.push_back(at);           // the end record missing
  cuts.push_back(at + 607);     // the end record one byte short
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    Bytes p(kPayloadHeaderSize);
    writePayloadHeader(p.data());
    // The container is built around the shortened stream, so its own sizes are right and only the
    // record parser can notice the cut.
    const Bytes c = solidContainer(Bytes(stream.begin(), stream.begin() + cut), 2);
    p.insert(p.end(), c.begin(), c.end());
    PayloadArchive a;
    EXPECT_EQ(loadBytes(a, p), -9);
  }
}

// Any single damaged byte gives a documented code or a table whose every
// entry can be fetched (or refused) without reading outside the payload.
TEST_F(PayloadTest, AnyByteFlipped) {
  std::vector<Record> records = {file("a", "a.txt", "first file"), file("b", "b.txt", "second"),
                                 endRecord()};
  // Zero is allowed because damage to a name or a digest, for instance, does not stop the table
  // from loading.
  const std::set<int> allowed = {0, -4, -5, -6, -7, -8, -9, -10, -11, -21, -22, -23, -24, -25, -26, -27, -28, -29};
  for (int blocks : {0, 1}) {
    const Bytes good = payload(records, blocks);
    for (size_t at = 0; at < good.size(); ++at) {
      // The lowest and the highest bit give a slight and a large change to a size or offset field.
      for (unsigned char mask : {0x01, 0x80}) {
        Bytes b = good;
        b[at] ^= mask;
        PayloadArchive a;
        const int rc = loadBytes(a, b);
        ASSERT_TRUE(allowed.count(rc)) << "byte " << at << " gave " << rc;
        for (int i = 0; i < a.Count(); ++i) {
          int size = 0;
          TUtils::PtrArray<unsigned char> data;
          if (a.Fetch(i, size, data, nullptr) == 0) {
            // Reading the closing zero byte also touches the far end of the buffer that the
            // reported size promises.
            ASSERT_EQ(data[size], 0);
          }
        }
      }
    }
  }
}

TEST_F(PayloadTest, FetchResults) {
  Record wrong_digest = file("digest", "d.txt", "data");
  wrong_digest.md5 = Bytes(16, 0xAB);
  Record not_zlib = file("garbage", "g.bin", "x");
  not_zlib.data = toBytes("this is not a zlib stream");
  Record slack = file("slack", "s.bin", std::string(1024 + 100, 'z'));
  slack.contentSize = 100;  // inflates to exactly contentSize + 1024
  Record too_big = file("too_big", "t.bin", std::string(1024 + 101, 'z'));
  // One byte past the allowance: 1125 bytes against 100 + 1024 = 1124, so this one must fail where
  // "slack" passes.
  too_big.contentSize = 100;
  Record shorter = file("shorter", "short.bin", "abc");
  // The size handed back is what the stream really yields. Adding 1024 to this claim wraps to 768
  // in 32 bits.
  shorter.contentSize = 0xFFFFFF00u;  // claims far more than the stream holds
  PayloadArchive a;
  ASSERT_EQ(loadBytes(a, payload({wrong_digest, not_zlib, slack, too_big, shorter, endRecord()}, 0)), 0);

  // The stored digest is handed back, not checked.
  unsigned char md5[16] = {};
  int size = -1;
  TUtils::PtrArray<unsigned char> data;
  ASSERT_EQ(a.FetchAlias("digest", size, data, md5), 0);
  EXPECT_EQ(Bytes(md5, md5 + 16), Bytes(16, 0xAB));
  EXPECT_EQ(size, 4);

  EXPECT_EQ(fetchText(a, "slack"), std::string(1124, 'z'));
  EXPECT_EQ(fetchText(a, "shorter"), "abc");

  // Failures leave data alone; an index or stream failure zeroes size.
  const unsigned char* before = data.get();
  for (int index : {-1, a.Count(), a.FindAlias("garbage"), a.FindAlias("too_big")}) {
    SCOPED_TRACE(index);
    // A value no fetch here would produce, so it shows whether size was written or left alone.
    size = 77;
    EXPECT_EQ(a.Fetch(index, size, data, nullptr), -1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data.get(), before);
  }
  size = 77;
  // An unknown alias leaves size untouched, unlike a bad index given to Fetch.
  EXPECT_EQ(a.FetchAlias("no such alias", size, data, md5), -1);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(data.get(), before);

  a.Release();
  EXPECT_EQ(a.Fetch(0, size, data, nullptr), -1);
}

// What the packaging code writes, this code reads.
TEST_F(PayloadTest, ReadsWhatTheWriterBuilds) {
  PayloadWriter w;
  ASSERT_TRUE(w.AddFile("install.xml", "launcher_wrapper.xml", toBytes("<x/>")));
  ASSERT_TRUE(w.AddFile("binary", "product.pkg", Bytes(100000, 7)));
  ASSERT_TRUE(w.AddFile("binary", "newer.pkg", toBytes("newer")));
  for (int blocks : {0, 1, 4}) {
    SCOPED_TRACE(blocks);
    std::string error;
    // Level 6, with 0 threads meaning as many as the machine offers.
    auto built = w.Build(blocks, 6, 0, &error);
    ASSERT_TRUE(built) << error;
    PayloadArchive a;
    ASSERT_EQ(loadBytes(a, *built), 0);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(fetchText(a, "install.xml"), "<x/>");
    EXPECT_EQ(fetchText(a, "binary"), "newer");
    int size = 0;
    TUtils::PtrArray<unsigned char> data;
    unsigned char md5[16], want[16];
    // Index 1 is the older "binary", which its alias no longer reaches. Its digest covers the
    // content without the added zero byte.
    ASSERT_EQ(a.Fetch(1, size, data, md5), 0);
    CalcMD5Buf(data.get(), size, want);
    EXPECT_EQ(Bytes(md5, md5 + 16), Bytes(want, want + 16));
  }
}

}  // namespace

// Not enough memory is told apart from a damaged package: a payload whose
// container inflates to more than the address space allows loads into
// memory with -26, in a child whose address space is capped just above
// what it uses.
TEST_F(PayloadTest, OutOfMemoryIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than any cap leaves";
#else
  Record big = file("big", "zeros.bin", std::string(96u << 20, '\0'));
  const Bytes bytes = payload({big, endRecord()}, 1);
  big.content.clear();
  big.content.shrink_to_fit();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) _exit(90);
    std::fclose(statm);
    struct rlimit cap;
    cap.rlim_cur = cap.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (48u << 20);
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(91);
    PayloadArchive a;
    _exit(a.LoadMemory(bytes.data(), bytes.size()) == SOLID_NO_MEMORY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the capped load did not give -26";
  // Uncapped, the same payload loads.
  PayloadArchive a;
  EXPECT_EQ(a.LoadMemory(bytes.data(), bytes.size()), 0);
  EXPECT_STREQ(describePayloadError(SOLID_NO_MEMORY), "not enough memory to load the package");
#endif
}
