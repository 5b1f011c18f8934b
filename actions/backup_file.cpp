// The backup archive: writing entries, the checksum that decides whether
// a restore may overwrite a file, and the restore itself.
#include "backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "InstallerUI.h"
#include "pconsole.h"
#include "tutils_string.h"

// Saves whole files into one archive with a checksum beside each, and later puts them back only
// where the path is free or the file there still has that checksum. Writing runs CreateArchive,
// addFile for each file, then Finish, which appends the end marker; reading runs OpenArchive, then
// unpackAll. The mode field decides which calls are accepted, and error, once set, blocks further
// entries. unpackAll consumes the stream in exactly the order addFile wrote it (name, size,
// checksum, data), so a change to one needs the same change in the other.
const char BackupFile::kMagic[] = "Quarn Software installer backup file.\n";

namespace {

// Shared by the checksum, the copy into the archive and the restore. It is a multiple of 4, so a
// full piece leaves no bytes pending in CheckSum.
constexpr int kPiece = 32768;

// Fixes the byte order whatever the host uses: 0x0102 with width 4 becomes 02 01 00 00. Bits above
// width are dropped, and width may be at most 8.
void StoreLE(unsigned char* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t LoadLE(const unsigned char* in, int width) {
  uint64_t v = 0;
  // The cast comes before the shift because a plain byte would be promoted to int, where a shift
  // by 32 or more is undefined.
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

// Reads exactly length bytes; false on an error or an early end.
bool ReadExactly(PStream& s, void* buf, int length) {
  char* p = static_cast<char*>(buf);
  while (length > 0) {
    int got = 0;
    // A read of zero bytes counts as failure; otherwise a stream at its end would keep this loop
    // running forever.
    if (s.Read(p, length, got) != 0 || got <= 0) return false;
    p += got;
    length -= got;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- checksum

void BackupFile::CheckSum::Update(const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Counted first, because the loops below use length up.
  length_ += length;
  // Completes a word that an earlier call left open, so the place of the cut does not matter: "a"
  // and then "bcd" still folds in the single word 0x64636261.
  while (length > 0 && pendingCount_ > 0 && pendingCount_ < 4) {
    pending_[pendingCount_++] = *p++;
    --length;
    if (pendingCount_ == 4) {
      value_ ^= static_cast<uint32_t>(LoadLE(pending_, 4));
      pendingCount_ = 0;
    }
  }
  while (length >= 4) {
    value_ ^= static_cast<uint32_t>(LoadLE(p, 4));
    p += 4;
    length -= 4;
  }
  // At most three bytes remain here, and pendingCount_ is then zero: the first loop either
  // completed the open word or used up the input. So pending_ cannot overflow.
  while (length > 0) {
    pending_[pendingCount_++] = *p++;
    --length;
  }
}

uint32_t BackupFile::CheckSum::ValueFor(uint64_t n) const {
  // The length and the trailing bytes go into a copy, not into value_, so the value can be asked
  // for at any point and updating can go on. Only the low 32 bits of the length count.
  uint32_t c = value_ ^ static_cast<uint32_t>(n);
  // Trailing bytes are each folded into the lowest byte, not joined into a partial word: "abc"
  // gives 3 ^ 0x61 ^ 0x62 ^ 0x63 = 0x63, which is 99.
  for (int i = 0; i < pendingCount_; ++i) c ^= pending_[i];
  return c;
}

uint32_t BackupFile::checkSum(const void* data, size_t length) {
  CheckSum sum;
  sum.Update(data, length);
  return sum.Value();
}

// Zero is also the checksum of an empty file, so a zero result alone does not tell a caller that
// nothing is there; unpackAll asks Lstat in that case.
uint32_t BackupFile::getFileCheckSum(const char* path) {
  if (path == nullptr) return 0;
  // O_NONBLOCK and regular files only: a FIFO or a device at the path
  // must not hang the caller or feed it endless bytes.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  CheckSum sum;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kPiece]);
  for (;;) {
    ssize_t got = ::read(fd, buf.get(), kPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    sum.Update(buf.get(), static_cast<size_t>(got));
    if (got < kPiece) break;
  }
  ::close(fd);
  return sum.ValueFor(size);
}

bool BackupFile::isBackupArchive(const char* path) {
  if (path == nullptr) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char head[kMagicLength];
  ssize_t got = regular ? ::read(fd, head, sizeof head) : -1;
  ::close(fd);
  // The count is tested first, so a file shorter than the magic never has unread bytes of head
  // compared.
  return got == kMagicLength && std::memcmp(head, kMagic, kMagicLength) == 0;
}

// ------------------------------------------------------------------ writing

BackupFile::BackupFile(TUtils::FileSystem& fs) : fs_(fs) {}

// The result of Finish is lost here; a caller that must know whether the end marker reached the
// disk has to call Finish itself.
BackupFile::~BackupFile() { Finish(); }

// Overrides the stream's write so that archive bytes go through fs_. Partial writes are continued,
// and on failure written holds the bytes that did get out.
int BackupFile::Write(const void* data, int length, int& written) {
  written = 0;
  if (length < 0 || (length > 0 && data == nullptr) || fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  while (written < length) {
    ssize_t n = fs_.Write(fd, p + written, static_cast<size_t>(length - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != 0 ? errno : -1;
    // No progress and no error would repeat forever, so it is reported as a full disk.
    if (n == 0) return ENOSPC;
    written += static_cast<int>(n);
  }
  return 0;
}

int BackupFile::CreateArchive(const char* path) {
  // Ends an archive this object may still have open, before its descriptor and entry list are
  // replaced.
  Finish();
  // Set before the open, so that after a failed open addFile reports the previous error and not a
  // wrong mode.
  mode = kWriting;
  error = 0;
  entries_.clear();
  int new_fd = path != nullptr ? fs_.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  if (new_fd < 0) {
    error = 1;
    return -1;
  }
  // The descriptor came from fs_ and not from PFileStream::Open, so the stream's name, descriptor
  // and open count are set by hand.
  SetName(path, kAccessWrite, 0, kDispositionCreate);
  fd = new_fd;
  ++openCount;
  int written = 0;
  if (Write(kMagic, kHeaderSize, written) != 0 || written != kHeaderSize) {
    error = 1;
    return -1;
  }
  return 0;
}

int BackupFile::OpenArchive(const char* path) {
  Finish();
  mode = kReading;
  error = 0;
  entries_.clear();
  struct stat st;
  if (path == nullptr || fs_.Stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
      PFileStream::Open(path, kAccessRead, 0, 0) != 0) {
    mode = kClosed;
    return -1;
  }
  char head[kHeaderSize];
  if (!ReadExactly(*this, head, kHeaderSize)) {
    Close();
    mode = kClosed;
    return -1;
  }
  return 0;
}

int BackupFile::Sync() {
  if (mode != kWriting || fd < 0) {
    errno = EBADF;
    return -1;
  }
  return fs_.Fsync(fd);
}

int BackupFile::Finish(bool sync) {
  int rc = 0;
  if (mode == kWriting && fd >= 0) {
    static const unsigned char kEnd[3] = {1, 0, 0};
    int written = 0;
    if (Write(kEnd, 3, written) != 0 || written != 3) rc = -1;
    if (rc == 0 && sync && fs_.Fsync(fd) != 0) rc = -1;
  }
  if (mode != kClosed || fd >= 0) {
    if (Close() != 0) rc = -1;
  }
  mode = kClosed;
  error = 0;
  return rc;
}

TUtils::ErrorCode BackupFile::addFile(const char* name, int nameLimit, unsigned int checksum,
                                      bool haveChecksum) {
  static const char kContext[] = "addFile";
  if (mode != kWriting) return TUtils::ErrorCode(kContext, -1, "Not in write mode");
  if (error != 0) return TUtils::ErrorCode(kContext, -1, "There is a previous error");
  if (name == nullptr) name = "";
  // An archive inside an archive would be restored over the archive that
  // is being read; those are kept aside by the caller instead.
  if (isBackupArchive(name)) return TUtils::ErrorCode();

  // Only regular files are saved: reading a FIFO or a device would hang
  // or never end.
  struct stat st;
  if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    return TUtils::ErrorCode(kContext, -1, "Not a regular file");
  }
  // Refusals above this point write nothing and leave error as it was. From here on a failure sets
  // error and moves back to start.
  const int64_t start = GetPos();
  auto fail = [&](const char* text) {
    error = 1;
    Seek(start);
    return TUtils::ErrorCode(kContext, -1, "%s", text);
  };

  int length = static_cast<int>(std::strlen(name));
  if (nameLimit < 1 || length == 0) {
    length = 1;
  } else {
    // The length includes the zero byte: "abcdef" with a limit of 3 is stored as "abc" and a zero,
    // length 4.
    if (length > nameLimit) length = nameLimit;
    length += 1;
  }
  // The stored name always ends in its zero byte, also when it was cut.
  std::unique_ptr<char[]> stored(new char[length]);
  std::memcpy(stored.get(), name, length - 1);
  stored[length - 1] = '\0';
  int written = 0;
  if (length > 65535 || WritePascalStr(stored.get(), length, written) != 0 ||
      written != length + 2) {
    return fail("Error writing file name");
  }

  PFileStream source;
  const int64_t size = source.Size(name);
  unsigned char field[8];
  StoreLE(field, static_cast<uint64_t>(size), 8);
  if (Write(field, 8, written) != 0 || written != 8) return fail("Error writing file size");

  // A caller's checksum may belong to the file that will replace this one, so that the restore
  // later recognises that newer file. Without one, the restore overwrites only a file that still
  // has the checksum of the saved content.
  if (!haveChecksum) checksum = getFileCheckSum(name);
  StoreLE(field, checksum, 4);
  if (Write(field, 4, written) != 0 || written != 4) return fail("Error writing check sum");

  if (size != 0) {
    if (source.Open(name, kAccessRead, 0, 0) != 0) return fail("Error opening file");
    int64_t read = 0, wrote = 0;
    int rc = StreamCopy(*this, source, size, read, wrote, kPiece);
    source.Close();
    if (rc != 0) {
      error = 1;
      Seek(start);
      return TUtils::ErrorCode(kContext, -1, "Error copying stream (%i)", rc);
    }
    // The size is already in the archive, so a file that shrank meanwhile would shift every later
    // entry; the whole entry is given up instead.
    if (read != size || wrote != size) {
      error = 1;
      Seek(start);
      return TUtils::ErrorCode(kContext, -1,
                               "Copy stream mismatch: wanted %i bytes, read %i, written %i",
                               static_cast<int>(size), static_cast<int>(read),
                               static_cast<int>(wrote));
    }
  }
  return TUtils::ErrorCode();
}

// ---------------------------------------------------------------- restoring

bool BackupFile::skipData(int64_t size) { return size <= 0 || SeekOff(size) == 0; }

// The return value speaks of the archive and written of the target file. Commit is reached only
// after the last piece was read, so data that breaks off is never committed.
bool BackupFile::restoreEntry(const char* name, int64_t size, PConsole& log, bool& written) {
  written = false;
  TUtils::FileReplacement out(fs_);
  bool can_write = name[0] != '\0' && out.Begin(name, 0644, true) == 0;
  int err = can_write ? 0 : errno;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kPiece]);
  int64_t left = size;
  while (left > 0) {
    int want = left < kPiece ? static_cast<int>(left) : kPiece;
    // Reading goes on after a failed write, since the stream must end up at the next entry. 70000
    // bytes come as 32768, 32768 and 4464.
    if (!ReadExactly(*this, buf.get(), want)) return false;
    if (can_write && out.Write(buf.get(), static_cast<size_t>(want)) != 0) {
      can_write = false;
      err = errno;
    }
    left -= want;
  }
  if (can_write && out.Commit() != 0) {
    can_write = false;
    err = errno;
  }
  if (!can_write) {
    log.Dump("ERROR: Could not restore %s: %s", name, std::strerror(err != 0 ? err : EIO));
    return true;
  }
  written = true;
  log.Dump("Restored %s", name);
  return true;
}

int BackupFile::unpackAll(PConsole& log, InstallerUI* ui) {
  if (mode != kReading || fd < 0) return -1;
  entries_.clear();
  failed_.clear();
  if (ui != nullptr) ui->SetOverallProgress(0);
  if (Seek(kHeaderSize) != 0) return -1;
  const int64_t total = Size();
  for (int k = 0;; ++k) {
    char name[kNameCapacity];
    int length = kNameCapacity;
    int got = 0;
    if (ReadPascalStr1(name, length, got) != 0 || length < 1) return -1;
    if (length == 1) {
      if (ui != nullptr) ui->EndDecompress(nullptr, true);
      return 0;
    }
    unsigned char field[12];
    if (!ReadExactly(*this, field, 12)) return -1;
    const int64_t size = static_cast<int64_t>(LoadLE(field, 8));
    const uint32_t saved = static_cast<uint32_t>(LoadLE(field + 8, 4));
    // A size the archive cannot hold means it was cut or damaged: stop
    // before writing anything of this entry.
    const int64_t pos = GetPos();
    if (size < 0 || pos < 0 || size > total - pos) return -1;
    entries_.emplace_back(name);

    // A symbolic link at the path is never written through, whatever it
    // points at: it is treated as someone else's file.
    // Whatever is at the path and is not a plain file (a symbolic link,
    // a FIFO, a device, a folder) is never written through or replaced:
    // it is treated as someone else's file.
    struct stat st;
    bool foreign = fs_.Lstat(name, &st) == 0 && !S_ISREG(st.st_mode);
    uint32_t current = foreign ? 0 : getFileCheckSum(name);
    bool present = foreign || current != 0 || fs_.Lstat(name, &st) == 0;

    std::string line;
    if (size == 0) {
      if (ui != nullptr) ui->StartDecompress();
      if (!present) {
        int nfd = fs_.Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (nfd >= 0) fs_.Close(nfd);
        else failed_.emplace_back(name);
        if (ui != nullptr) {
          line = std::string("Restore ") + name;
          ui->EndDecompress(line.c_str(), k % 32 == 0);
        }
        log.Dump("Zero saved size for %s; creating blank file", name);
      }
      continue;
    }
    if (ui != nullptr) ui->StartDecompress();
    if (present && (foreign || (current != saved && !overwrite))) {
      log.Dump("Saved check sum different than existing one for %s; skipping", name);
      if (!skipData(size)) return -1;
      line = std::string("Left ") + name;
    } else {
      bool written = false;
      if (!restoreEntry(name, size, log, written)) return -1;
      line = std::string(written ? "Restore " : "FAILED to restore ") + name;
      if (!written) failed_.emplace_back(name);
    }
    if (ui != nullptr) {
      ui->EndDecompress(line.c_str(), k % 32 == 0);
      double p = static_cast<double>(GetPos()) * (1.0 / static_cast<double>(total)) * 100.0;
      ui->SetOverallProgress(static_cast<int>(std::ceil(p)));
    }
  }
}
