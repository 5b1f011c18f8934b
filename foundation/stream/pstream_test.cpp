// Streams over memory and files: bounds, length-prefixed strings from
// damaged input, and the chunked copy.
#include "pstream.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_root_test_helper.h"

namespace {

// Reads through an ifstream, so the check doesn't depend on PFileStream, the class it is used to
// judge. A file that can't be opened comes back as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Builds the expected encoding independently of WritePascalStr, low byte first: 300 is 0x012c and
// becomes 2c 01. body must stay within 65535 bytes; at 65536 both prefix bytes would come out as
// 00.
std::string pascal(const std::string& body) {
  std::string out;
  out += static_cast<char>(body.size() & 0xff);
  out += static_cast<char>(body.size() >> 8);
  return out + body;
}

// A length prefix stating `stated` bytes followed by only `body`.
std::string pascalClaiming(int stated, const std::string& body) {
  // stated is not compared with body.size(): 10 with "abc" gives the five bytes 0a 00 61 62 63.
  std::string out;
  out += static_cast<char>(stated & 0xff);
  out += static_cast<char>(stated >> 8);
  return out + body;
}

// googletest builds a new fixture object for each TEST_F, so every test gets its own root and file
// names can repeat between tests.
class FileStreamTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on paths below a
  // root that is not usable.
  void SetUp() override { ASSERT_TRUE(root.ok()); }
  std::string path(const std::string& rel) const { return root / rel; }
  TempRoot root;
};

}  // namespace

// ------------------------------------------------------- Pascal strings

TEST(PascalStrTest, RoundTripsAndEncodesLittleEndianLength) {
  // The sizes cover the empty string, one that needs both prefix bytes (300) and the largest the
  // prefix can state (65535).
  const std::vector<std::string> bodies = {"", "a", "hello", std::string(300, 'x'),
                                           std::string(65535, 'z')};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    // Exactly prefix plus body, so the write has to reach the last byte; a byte it skipped would
    // still hold the 0xee fill.
    std::vector<unsigned char> storage(body.size() + 2, 0xee);
    PBufStream out(storage.data(), static_cast<int64_t>(storage.size()));
    int written = -7;
    ASSERT_EQ(0, out.WritePascalStr(body.data(), static_cast<int>(body.size()), written));
    EXPECT_EQ(static_cast<int>(body.size()) + 2, written);
    EXPECT_EQ(std::string(storage.begin(), storage.end()), pascal(body));

    // The cast to const void* selects the read-only constructor; the plain pointer would pick the
    // writable one.
    PBufStream in(static_cast<const void*>(storage.data()), static_cast<int64_t>(storage.size()));
    std::vector<char> text(65536, '#');
    // length goes in as the capacity and comes back as the string length. 65536 is the smallest
    // capacity that takes the 65535-byte body, because the terminator needs a slot too.
    int length = 65536, got = -7;
    ASSERT_EQ(0, in.ReadPascalStr1(text.data(), length, got));
    EXPECT_EQ(static_cast<int>(body.size()), length);
    EXPECT_EQ(static_cast<int>(body.size()) + 2, got);
    // Building the string from a bare pointer stops at the first zero byte, so this also proves
    // the terminator sits right behind the body and not somewhere in the '#' fill.
    EXPECT_EQ(body, std::string(text.data()));

    in.Seek(0);
    // No slot for a terminator is needed here: ReadPascalStr adds none, and the comparison below
    // is bounded by length instead.
    std::vector<char> raw(65535);
    ASSERT_EQ(0, in.ReadPascalStr(raw.data(), length, got));
    EXPECT_EQ(body, std::string(raw.data(), static_cast<size_t>(length)));
    EXPECT_TRUE(in.IsEOF());
  }
}

// written counts prefix and body together, also on failure: with room 4 and length 3, two prefix
// bytes and two of the three body bytes fit, which gives -1 and 4. In the 70000 rows space is
// ample, so only the length itself can cause the refusal.
TEST(PascalStrTest, WriteRefusesWhatCannotBeStoredWhole) {
  struct Case {
    int room;
    int length;
    int rc;
    int written;
  };
  const Case cases[] = {
      {0, 0, -1, 0},   // no room for the prefix
      {1, 3, -1, 1},   // half a prefix
      {4, 3, -1, 4},   // prefix, then the body cut short
      {5, 3, 0, 5},
      {70000, 65536, -1, 0},  // longer than the prefix can state
      {70000, -1, -1, 0},
  };
  const std::string body(65536, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "room " << c.room << " length " << c.length);
    // One byte more than the stream is told about; the byte at index room is a guard that must
    // keep its 0xee.
    std::vector<unsigned char> storage(static_cast<size_t>(c.room) + 1, 0xee);
    PBufStream out(storage.data(), c.room);
    int written = -7;
    EXPECT_EQ(c.rc, out.WritePascalStr(body.data(), c.length, written));
    EXPECT_EQ(c.written, written);
    EXPECT_EQ(0xee, storage[static_cast<size_t>(c.room)]);
  }
}

// A string fits only when stored is less than capacity, since the terminator takes one slot: 4
// fits in 5, but 5 does not. Capacity 0 therefore refuses even the empty string.
TEST(PascalStrTest, ReadPascalStr1CapacityRule) {
  struct Case {
    int stored;
    int capacity;
    int rc;
    int length;
  };
  const Case cases[] = {
      {5, 5, -1, 0}, {4, 5, 0, 4}, {0, 5, 0, 0}, {0, 1, 0, 0}, {1, 1, -1, 0},
      {0, 0, -1, 0}, {519, 520, 0, 519}, {520, 520, -1, 0}, {65535, 520, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stored " << c.stored << " capacity " << c.capacity);
    const std::string encoded = pascal(std::string(static_cast<size_t>(c.stored), 'k'));
    PBufStream in(static_cast<const void*>(encoded.data()), static_cast<int64_t>(encoded.size()));
    // Exactly capacity bytes on the heap, so a write past them is caught
    // by the address sanitizer, plus a guard for ordinary builds.
    std::vector<char> storage(static_cast<size_t>(c.capacity) + 1, '#');
    int length = c.capacity, got = -7;
    EXPECT_EQ(c.rc, in.ReadPascalStr1(storage.data(), length, got));
    EXPECT_EQ(c.length, length);
    EXPECT_EQ('#', storage[static_cast<size_t>(c.capacity)]);
    // For capacity 0 just the result, the length and the guard byte are checked, because
    // storage[0] is then the guard itself.
    if (c.rc == 0) {
      EXPECT_EQ(c.stored + 2, got);
      EXPECT_EQ(std::string(static_cast<size_t>(c.stored), 'k'), std::string(storage.data()));
    } else if (c.capacity > 0) {
      EXPECT_EQ(2, got);  // the prefix was consumed, the bytes were not
      // After this refusal the position is at the string's first byte and length is 0, so the next
      // prefix can't be read from here. A caller that wants to retry with a larger buffer has to
      // seek back to the prefix.
      EXPECT_EQ(2, in.GetPos());
      EXPECT_EQ('#', storage[0]);
    }
  }
}

// Runs the same damaged input through memory and through a file, which must agree on result,
// length and text although their reads report the end differently underneath.
TEST(PascalStrTest, TruncatedInputNeverReadsPastTheEnd) {
  struct Case {
    std::string input;
    int rc;
    std::string text;  // what ReadPascalStr1 leaves in the buffer
  };
  const std::vector<Case> cases = {
      {"", -1, ""},                          // nothing at all
      {std::string(1, '\x05'), -1, ""},      // half a prefix
      {pascalClaiming(10, "abc"), -1, "abc"},
      {pascalClaiming(0xffff, "xy"), -1, "xy"},
      {pascalClaiming(3, "abc"), 0, "abc"},
  };
  TempRoot root;
  ASSERT_TRUE(root.ok());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string file = root / ("p" + std::to_string(i));
    ASSERT_TRUE(root.writeFile("p" + std::to_string(i), c.input));

    // Heap copy of exactly the input so over-reads are caught.
    std::vector<char> bytes(c.input.begin(), c.input.end());
    // For the empty case data() may be null, so a zero-sized buffer without an address is covered
    // as well.
    PBufStream mem(static_cast<const void*>(bytes.data()), static_cast<int64_t>(bytes.size()));
    PFileStream disk;
    ASSERT_EQ(0, disk.Open(file.c_str(), PFileStream::kAccessRead, 0, 0));
    PStream* streams[] = {&mem, &disk};
    for (PStream* s : streams) {
      // Each read moves the position, even a failing one, so both string reads start with a
      // rewind.
      s->Seek(0);
      std::vector<char> text(65536, '#');
      int length = 65536, got = 0;
      EXPECT_EQ(c.rc, s->ReadPascalStr1(text.data(), length, got));
      // With less than a whole prefix the buffer isn't even terminated. A -1 alone therefore
      // doesn't mean the buffer holds a string that can be printed.
      if (c.input.size() < 2)
        EXPECT_EQ('#', text[0]);  // no length, nothing stored
      else
        EXPECT_EQ(c.text, std::string(text.data()));
      EXPECT_EQ(static_cast<int>(c.text.size()), length);

      s->Seek(0);
      std::vector<char> raw(65535, '#');
      EXPECT_EQ(c.rc, s->ReadPascalStr(raw.data(), length, got));
      EXPECT_EQ(c.text, std::string(raw.data(), static_cast<size_t>(length)));
    }
  }
}

// ----------------------------------------------------------- PBufStream

TEST(BufStreamTest, ReadsStopAtTheEnd) {
  // A default stream has a null buffer of size 0, and reading it without Open fails like a read at
  // the end.
  PBufStream empty;
  char out[4];
  int got = -7;
  EXPECT_EQ(-1, empty.Read(out, 4, got));
  EXPECT_EQ(0, got);

  const char data[] = {'a', 'b', 'c', 'd'};
  std::vector<char> copy(data, data + 4);
  PBufStream s(static_cast<const void*>(copy.data()), 4);
  EXPECT_EQ(0, s.Open());
  char big[10] = {};
  // A short read is a success: 10 bytes asked, 4 delivered, result 0. Only the next read, which
  // starts at the end, gives -1, so read loops must expect both signs of the end.
  EXPECT_EQ(0, s.Read(big, 10, got));
  EXPECT_EQ(4, got);
  EXPECT_EQ(std::string("abcd"), std::string(big, 4));
  EXPECT_TRUE(s.IsEOF());
  EXPECT_EQ(-1, s.Read(big, 10, got));
  EXPECT_EQ(0, got);

  ASSERT_EQ(0, s.Seek(3));
  EXPECT_EQ(0, s.Read(big, 10, got));
  EXPECT_EQ(1, got);
  EXPECT_EQ('d', big[0]);
}

TEST(BufStreamTest, NeverGrowsAndDropsWritesPastTheEnd) {
  // The stream is given only the first four of these eight bytes; the other four are guards.
  unsigned char storage[8];
  std::memset(storage, 0xee, sizeof storage);
  PBufStream s(storage, 4);
  int written = -7;
  // Only 4 of 6 bytes fit and the result is still 0, so a caller notices the loss only by
  // comparing written with the length it asked for.
  EXPECT_EQ(0, s.Write("abcdef", 6, written));
  EXPECT_EQ(4, written);
  EXPECT_EQ(0, s.Write("g", 1, written));
  EXPECT_EQ(0, written);
  // WriteStr has no count to return, so here the loss shows in neither the result nor an argument.
  EXPECT_EQ(0, s.WriteStr("hij"));
  EXPECT_EQ(4, s.Size());
  EXPECT_EQ(4, s.GetPos());
  EXPECT_EQ(0, std::memcmp(storage, "abcd", 4));
  for (int i = 4; i < 8; ++i) EXPECT_EQ(0xee, storage[i]) << i;

  // SetBuf swaps the buffer but keeps the position.
  unsigned char other[16] = {};
  EXPECT_EQ(0, s.SetBuf(other, sizeof other));
  EXPECT_EQ(4, s.GetPos());
  // The first byte lands at other[4], not other[0]. To fill a new buffer from its start, a caller
  // has to Seek(0) or Open() after SetBuf.
  EXPECT_EQ(0, s.Write("xy", 2, written));
  EXPECT_EQ(2, written);
  EXPECT_EQ('x', other[4]);
}

TEST(BufStreamTest, ReadOnlyViewStoresNothing) {
  const std::string text = "keep";
  PBufStream s(static_cast<const void*>(text.data()), 4);
  int written = -7;
  // A write to a read-only view looks just like a write to a full buffer: result 0, written 0.
  EXPECT_EQ(0, s.Write("zzzz", 4, written));
  EXPECT_EQ(0, written);
  EXPECT_EQ("keep", text);
}

TEST(BufStreamTest, PositionsOutsideTheBufferAreRefused) {
  unsigned char storage[10] = {};
  PBufStream s(storage, 10);
  struct Case {
    const char* name;
    // The three seek methods share one signature, so a single table can drive them through a
    // member pointer.
    int (PBufStream::*op)(int64_t);
    int64_t from;
    int64_t arg;
    int rc;
    int64_t pos;
  };
  // Position 10, equal to the size, is valid and means the end; 11 is not. In "off max" the sum 5
  // + INT64_MAX doesn't fit in int64_t, so the bounds check must not rely on computing it.
  const Case cases[] = {
      {"seek -1", &PBufStream::Seek, 5, -1, -1, 5},
      {"seek 0", &PBufStream::Seek, 5, 0, 0, 0},
      {"seek size", &PBufStream::Seek, 5, 10, 0, 10},
      {"seek size+1", &PBufStream::Seek, 5, 11, -1, 5},
      {"off +5", &PBufStream::SeekOff, 5, 5, 0, 10},
      {"off +6", &PBufStream::SeekOff, 5, 6, -1, 5},
      {"off -6", &PBufStream::SeekOff, 5, -6, -1, 5},
      {"off max", &PBufStream::SeekOff, 5, INT64_MAX, -1, 5},
      {"end -1", &PBufStream::SeekEnd, 5, -1, 0, 9},
      {"end +1", &PBufStream::SeekEnd, 5, 1, -1, 5},
      {"end min", &PBufStream::SeekEnd, 5, INT64_MIN, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from 5 again, so a refused move has to show 5 and can't pass on a position
    // left by the row before.
    ASSERT_EQ(0, s.Seek(c.from));
    EXPECT_EQ(c.rc, (s.*c.op)(c.arg));
    EXPECT_EQ(c.pos, s.GetPos());
  }
}

// Opened is a count, not a flag: two opens and one close leave 1. Each Open also rewinds, here
// from 3 to 0.
TEST(BufStreamTest, OpenRewindsAndCounts) {
  unsigned char storage[4] = {};
  PBufStream s(storage, 4);
  EXPECT_EQ(0, s.Opened());
  s.Open();
  s.Seek(3);
  s.Open();
  EXPECT_EQ(0, s.GetPos());
  EXPECT_EQ(2, s.Opened());
  s.Close();
  EXPECT_EQ(1, s.Opened());
  // PBufStream doesn't override Truncate, so the base class answers with its refusal.
  EXPECT_EQ(-1, s.Truncate());
}

// ---------------------------------------------------------- PFileStream

TEST_F(FileStreamTest, OpenOnADirectoryIsEISDIR) {
  ASSERT_TRUE(root.makeDir("dir"));
  // POSIX lets a directory be opened for reading, so with kAccessRead alone the 21 has to come
  // from the stream's own check, not from the open call.
  const int accesses[] = {PFileStream::kAccessRead, PFileStream::kAccessWrite,
                          PFileStream::kAccessRead | PFileStream::kAccessWrite};
  for (int access : accesses) {
    SCOPED_TRACE(access);
    PFileStream s;
    EXPECT_EQ(21, s.Open(path("dir").c_str(), access, 0, 0));
    EXPECT_EQ(0, s.Opened());
    EXPECT_EQ(-1, s.GetFd());
  }
  PFileStream s;
  EXPECT_EQ(21, s.Create(path("dir").c_str(), 0));
  EXPECT_EQ(0, s.Opened());

  // A directory that refuses to be opened is still reported as one.
  ASSERT_TRUE(root.makeDir("locked"));
  // With mode 0 an ordinary user's open would fail with EACCES; the expected 21 means the
  // directory check must not depend on being able to open it.
  ASSERT_EQ(0, chmod(path("locked").c_str(), 0));
  EXPECT_EQ(21, s.Open(path("locked").c_str(), PFileStream::kAccessRead, 0, 0));
  // Gives the permissions back, as an ordinary user could not list the directory otherwise.
  chmod(path("locked").c_str(), 0755);
}

TEST_F(FileStreamTest, ReadingRefusesFifosAndDevicesWithoutWaiting) {
  // Opening a FIFO for reading would wait for a writer; a reader of
  // templates, configuration files or packages must be refused at once.
  ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0600));
  // Both list elements must be std::string, or the loop could not deduce the list's type. No
  // writer has the FIFO open, so an open that waits would hang the test here.
  for (const std::string& name : {path("fifo"), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    PFileStream s;
    EXPECT_EQ(EINVAL, s.Open(name.c_str(), PFileStream::kAccessRead, 0, 0));
    EXPECT_EQ(0, s.Opened());
  }
  // A regular file still opens, and the descriptor blocks as usual.
  ASSERT_TRUE(root.writeFile("plain", "x"));
  PFileStream plain;
  ASSERT_EQ(0, plain.Open(path("plain").c_str(), PFileStream::kAccessRead, 0, 0));
  // O_NONBLOCK keeps an open from waiting on a FIFO, but must not remain set on the descriptor
  // that callers go on to use.
  EXPECT_EQ(0, fcntl(plain.GetFd(), F_GETFL) & O_NONBLOCK);
}

TEST_F(FileStreamTest, AFailedOpenLeavesTheOpenStreamAsItWas) {
  ASSERT_TRUE(root.writeFile("f", "abcdef"));
  PFileStream s;
  ASSERT_EQ(0, s.Open(path("f").c_str(), PFileStream::kAccessRead, 0, 0));
  // Moves off the start so that the later read of "cd" proves the position survived both failed
  // opens, not just the descriptor number.
  ASSERT_EQ(0, s.Seek(2));
  const int fd = s.GetFd();
  EXPECT_EQ(ENOENT, s.Open(path("missing").c_str(), PFileStream::kAccessRead, 0, 0));
  EXPECT_EQ(21, s.Open(root.path().c_str(), PFileStream::kAccessRead, 0, 0));
  EXPECT_EQ(fd, s.GetFd());
  EXPECT_EQ(1, s.Opened());
  char buf[4] = {};
  int got = 0;
  EXPECT_EQ(0, s.Read(buf, 2, got));
  EXPECT_EQ("cd", std::string(buf, static_cast<size_t>(got)));
}

// The steps build on one file and depend on their order: the first two opens need it missing, and
// the later ones use the contents the previous step left.
TEST_F(FileStreamTest, OpenFlagsFollowAccessAndDisposition) {
  const std::string file = path("f");
  PFileStream s;
  EXPECT_EQ(ENOENT, s.Open(file.c_str(), PFileStream::kAccessRead, 0, 0));
  // kDispositionTruncate empties an existing file but doesn't create a missing one; that takes
  // kDispositionCreate.
  EXPECT_EQ(ENOENT, s.Open(file.c_str(), PFileStream::kAccessWrite, 0, PFileStream::kDispositionTruncate));

  ASSERT_EQ(0, s.Open(file.c_str(), PFileStream::kAccessWrite, 0, PFileStream::kDispositionCreate));
  EXPECT_EQ(1, s.Opened());
  EXPECT_EQ(0, s.WriteStr("hello world"));
  char buf[4];
  int got = 0;
  EXPECT_EQ(EBADF, s.Read(buf, 4, got));  // write-only
  EXPECT_EQ(0, s.Close());
  EXPECT_EQ(0, s.Opened());
  EXPECT_EQ("hello world", readFile(file));

  ASSERT_EQ(0, s.Open(file.c_str(), PFileStream::kAccessRead, 0, 0));
  int written = 0;
  EXPECT_EQ(EBADF, s.Write("x", 1, written));  // read-only
  EXPECT_EQ(0, s.Read(buf, 4, got));
  EXPECT_EQ(4, got);
  EXPECT_EQ(11, s.Size());
  // Still 4 after the Size() call above, which must not move the position.
  EXPECT_EQ(4, s.GetPos());
  EXPECT_FALSE(s.IsEOF());
  EXPECT_EQ(0, s.SeekEnd(0));
  // True as soon as the position reaches 11; no read has to fail first, unlike feof in the C
  // library.
  EXPECT_TRUE(s.IsEOF());
  EXPECT_EQ(0, s.Close());

  // Read-write with truncate keeps nothing; Truncate cuts at the position.
  ASSERT_EQ(0, s.Open(file.c_str(), PFileStream::kAccessRead | PFileStream::kAccessWrite, 0,
                      PFileStream::kDispositionTruncate));
  EXPECT_EQ(0, s.Size());
  EXPECT_EQ(0, s.WriteStr("0123456789"));
  EXPECT_EQ(0, s.Seek(4));
  // From 4 back to 3, so Truncate keeps the bytes 0 to 2, "012", and the position then equals the
  // new size.
  EXPECT_EQ(0, s.SeekOff(-1));
  EXPECT_EQ(0, s.Truncate());
  EXPECT_EQ(3, s.Size());
  EXPECT_EQ(3, s.GetPos());
  EXPECT_EQ(0, s.Close());
  EXPECT_EQ("012", readFile(file));
  EXPECT_EQ(3, s.Size(file.c_str()));
  // A missing file and an empty one both give 0, so this call can't be used to test whether a file
  // exists.
  EXPECT_EQ(0, s.Size(path("missing").c_str()));
}

TEST_F(FileStreamTest, CreateAppendsOrEmpties) {
  const std::string file = path("log");
  ASSERT_TRUE(root.writeFile("log", "old;"));
  {
    PFileStream s;
    ASSERT_EQ(0, s.Create(file.c_str(), PFileStream::kCreateAppend));
    // Position 4 is the length of "old;": append mode starts at the end of what is there.
    EXPECT_EQ(4, s.GetPos());
    EXPECT_EQ(0, s.WriteStr("new"));
  }  // the destructor closes
  EXPECT_EQ("old;new", readFile(file));
  {
    PFileStream s;
    ASSERT_EQ(0, s.Create(file.c_str(), 0));
    EXPECT_EQ(0, s.Size());
    EXPECT_EQ(0, s.WriteStr("fresh"));
    // Create without a name reuses the stored one; reopening replaces the
    // descriptor instead of leaking it.
    ASSERT_EQ(0, s.Create(nullptr, PFileStream::kCreateAppend));
    // Reopening a PFileStream replaces the descriptor and leaves the count at 1, whereas a second
    // Open on a PBufStream raises it to 2.
    EXPECT_EQ(1, s.Opened());
    EXPECT_EQ(0, s.WriteStr("!"));
  }
  EXPECT_EQ("fresh!", readFile(file));

  PFileStream unnamed;
  EXPECT_EQ(-1, unnamed.Create(nullptr, 0));
  EXPECT_EQ(-1, unnamed.Open());
}

// ------------------------------------------------------------ StreamCopy

TEST_F(FileStreamTest, StreamCopyMovesAtMostWhatTheSourceHolds) {
  std::string data(1000, '\0');
  // The pattern repeats every 26 bytes, which is no multiple of the 7-byte chunk, so a single lost
  // or repeated chunk would shift the letters and show up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(root.writeFile("src", data));
  struct Case {
    int64_t count;
    int chunk;
    int64_t moved;
  };
  // With chunk 7 the source gives 142 full chunks (994 bytes), then a short read of 6, which ends
  // the copy with 0. No row asks for more when the source ends exactly on a chunk boundary; there
  // a memory source would answer the next read with -1.
  const Case cases[] = {
      {0, 0, 0},      {-5, 0, 0},        {1, 0, 1},      {999, 7, 999}, {1000, 0, 1000},
      {1000, 1000, 1000}, {2500, 7, 1000}, {2500, 0, 1000}, {1500, 1 << 30, 1000},
  };
  for (const Case& c : cases) {
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "count " << c.count << " chunk " << c.chunk
                                        << (from_file ? " file" : " memory"));
      PFileStream file_src;
      ASSERT_EQ(0, file_src.Open(path("src").c_str(), PFileStream::kAccessRead, 0, 0));
      PBufStream mem_src(static_cast<const void*>(data.data()), static_cast<int64_t>(data.size()));
      // The cast gives both arms a common type; two different derived classes would not convert to
      // each other.
      PStream& src = from_file ? static_cast<PStream&>(file_src) : mem_src;

      PFileStream dst;
      ASSERT_EQ(0, dst.Create(path("dst").c_str(), 0));
      int64_t read = -7, written = -7;
      EXPECT_EQ(0, PStream::StreamCopy(dst, src, c.count, read, written, c.chunk));
      EXPECT_EQ(c.moved, read);
      EXPECT_EQ(c.moved, written);
      EXPECT_EQ(0, dst.Close());
      EXPECT_EQ(data.substr(0, static_cast<size_t>(c.moved)), readFile(path("dst")));
    }
  }
}

TEST_F(FileStreamTest, StreamCopyStopsAtAFullDestinationAndReportsErrors) {
  const std::string data(100, 'd');
  PBufStream src(static_cast<const void*>(data.data()), 100);
  unsigned char small[10];
  PBufStream dst(small, sizeof small);
  int64_t read = 0, written = 0;
  EXPECT_EQ(0, PStream::StreamCopy(dst, src, 100, read, written, 7));
  EXPECT_EQ(10, written);
  // The first chunk fits whole; of the second, 3 of 7 bytes do. The source is then 4 bytes ahead
  // of the destination, so a caller that wants to continue elsewhere must step back by read minus
  // written.
  EXPECT_EQ(14, read);  // two chunks: the second one no longer fits whole

  // A source at its end and a source that cannot be read return the error.
  int64_t r = 0, w = 0;
  ASSERT_EQ(0, src.SeekEnd(0));
  // Here the very first read starts at the end, so nothing moves and the stream's own -1 is passed
  // on, unlike a copy that ends in a short read.
  EXPECT_EQ(-1, PStream::StreamCopy(dst, src, 1, r, w, 0));
  ASSERT_TRUE(root.writeFile("wo", "abc"));
  PFileStream write_only;
  // Disposition 0 keeps the contents, so the file has bytes to copy and the failure comes from the
  // access mode alone.
  ASSERT_EQ(0, write_only.Open(path("wo").c_str(), PFileStream::kAccessWrite, 0, 0));
  unsigned char sink[8];
  PBufStream sink_stream(sink, sizeof sink);
  EXPECT_EQ(EBADF, PStream::StreamCopy(sink_stream, write_only, 3, r, w, 0));
  EXPECT_EQ(0, r);
  EXPECT_EQ(0, w);
}
