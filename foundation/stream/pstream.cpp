// The stream base (length-prefixed strings, chunked copy), the file stream
// on POSIX descriptors and the fixed-size memory stream.
#include "pstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Moves bytes through one stream interface with two implementations, one on a POSIX descriptor and
// one on a fixed block of memory. Transfers return 0 or an error code and report their byte counts
// through reference parameters, so a result of 0 can still mean a short transfer. The base class
// builds its string and copy methods on the virtual Read and Write alone, and they work on either
// kind. A file stream needs Open or Create before any transfer; a memory stream gets its block
// from SetBuf, and its Open rewinds to the start.
constexpr int kPascalLengthBytes = 2;
constexpr int kMaxPascalLength = 0xffff;

// Reads until length bytes arrived, the stream has no more, or an error.
// A stream may legitimately return fewer bytes than asked; only running
// dry means the data is not there.
int readFully(PStream& stream, void* buffer, int length, int& got) {
  got = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (got < length) {
    int n = 0;
    int rc = stream.Read(out + got, length - got, n);
    // Counts the bytes before looking at the error, so got is right even when the read fails
    // halfway.
    if (n > 0) got += n;
    if (rc != 0) return rc;
    if (n <= 0) break;
  }
  return 0;
}

// Repeats short writes until all is written. A write of zero bytes without an error ends the loop,
// since a full memory stream would otherwise keep it spinning. The result is then 0, so callers
// must compare written with length.
int writeFully(PStream& stream, const void* data, int length, int& written) {
  written = 0;
  const auto* in = static_cast<const unsigned char*>(data);
  while (written < length) {
    int n = 0;
    int rc = stream.Write(in + written, length - written, n);
    if (n > 0) written += n;
    if (rc != 0) return rc;
    if (n <= 0) break;
  }
  return 0;
}

// The 16-bit length prefix: 0 and the length, an error from the stream, or
// -1 when fewer than two bytes arrived.
int readPascalLength(PStream& stream, int& length, int& got) {
  unsigned char prefix[kPascalLengthBytes] = {0, 0};
  int rc = readFully(stream, prefix, kPascalLengthBytes, got);
  if (rc != 0) return rc;
  if (got != kPascalLengthBytes) return -1;
  // The low byte comes first: the bytes 0x2C 0x01 give 0x2C + 256 = 300.
  length = prefix[0] | (prefix[1] << 8);
  return 0;
}

// Callers take 0 as success, so an errno of 0 is replaced by the fallback.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

// ---------------------------------------------------------------- PStream

PStream::~PStream() = default;

int PStream::Truncate() { return -1; }

int PStream::WritePascalStr(const void* data, int length, int& written) {
  written = 0;
  // Checked before anything is written, so a refused string leaves no prefix behind in the stream.
  if (length < 0 || length > kMaxPascalLength || (length > 0 && data == nullptr)) return -1;
  const unsigned char prefix[kPascalLengthBytes] = {static_cast<unsigned char>(length & 0xff),
                                                    static_cast<unsigned char>(length >> 8)};
  int n = 0;
  int rc = writeFully(*this, prefix, kPascalLengthBytes, n);
  // The total includes the prefix: a 5-byte string reports 7.
  written = n;
  if (rc != 0) return rc;
  if (n != kPascalLengthBytes) return -1;
  if (length == 0) return 0;
  rc = writeFully(*this, data, length, n);
  written += n;
  if (rc != 0) return rc;
  // A string cut short would leave a length prefix that lies about what
  // follows and shift every later record.
  return n == length ? 0 : -1;
}

// Reads raw bytes and adds no terminator. No capacity is passed in, so the buffer must hold
// whatever length the prefix states, up to 65535 bytes. On return length counts the string's bytes
// alone, while got includes the prefix.
int PStream::ReadPascalStr(void* buffer, int& length, int& got) {
  length = 0;
  got = 0;
  int stored = 0;
  int rc = readPascalLength(*this, stored, got);
  if (rc != 0) return rc;
  if (stored == 0) return 0;
  if (buffer == nullptr) return -1;
  int n = 0;
  rc = readFully(*this, buffer, stored, n);
  got += n;
  length = n;
  if (rc != 0) return rc;
  return n == stored ? 0 : -1;
}

// On entry length is the buffer's capacity with the terminator, on return the text's length
// without it. A capacity of 6 takes a 5-byte string; a 6-byte one gives -1 with the prefix already
// consumed.
int PStream::ReadPascalStr1(char* buffer, int& length, int& got) {
  const int capacity = length;
  length = 0;
  got = 0;
  int stored = 0;
  int rc = readPascalLength(*this, stored, got);
  if (rc != 0) return rc;
  if (buffer == nullptr || capacity < 1) return -1;
  if (stored == 0) {
    buffer[0] = '\0';
    return 0;
  }
  if (stored >= capacity) return -1;  // text and terminator would not fit
  int n = 0;
  rc = readFully(*this, buffer, stored, n);
  // Terminates the text even after a failed or short read. The index is in range because n is at
  // most stored, which is below capacity.
  buffer[n] = '\0';
  got += n;
  length = n;
  if (rc != 0) return rc;
  return n == stored ? 0 : -1;
}

int PStream::StreamCopy(PStream& destination, PStream& source, int64_t count, int64_t& read,
                        int64_t& written, int chunk) {
  read = 0;
  written = 0;
  if (count < 1) return 0;
  if (chunk < 1) chunk = kDefaultCopyChunk;
  if (chunk > kMaxCopyChunk) chunk = kMaxCopyChunk;
  // A copy smaller than the chunk allocates only what it needs.
  const int buffer_size = static_cast<int>(std::min<int64_t>(chunk, count));
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[buffer_size]);
  if (!buffer) return -1;

  int64_t remaining = count;
  while (remaining > 0) {
    const int want = static_cast<int>(std::min<int64_t>(remaining, buffer_size));
    int got = 0;
    int rc = source.Read(buffer.get(), want, got);
    if (got < 0) got = 0;
    read += got;
    if (rc != 0) return rc;
    // A source that runs dry without an error ends the copy with 0, so callers must compare read
    // and written with count to notice it.
    if (got == 0) break;
    int put = 0;
    rc = destination.Write(buffer.get(), got, put);
    if (put < 0) put = 0;
    written += put;
    remaining -= put;
    if (rc != 0) return rc;
    // After a short write the totals already disagree; reading on would
    // only consume source bytes that can never be written.
    if (put < got || got < want) break;
  }
  return 0;
}

// ------------------------------------------------------------ PFileStream

PFileStream::~PFileStream() {
  if (fd >= 0) ::close(fd);
  std::free(fileName);
}

// Opens fileName and swaps the new descriptor in only after every check has passed. The failure
// paths before the swap close the new descriptor again.
int PFileStream::openWith(int open_flags, bool append) {
  if (fileName == nullptr || fileName[0] == '\0') return -1;
  struct stat st;
  int new_fd;
  // A reader opens without blocking and takes only regular files (and
  // reports directories): opening a FIFO for reading waits for a writer.
  const bool read_only = (open_flags & O_ACCMODE) == O_RDONLY;
  do {
    new_fd = ::open(fileName, open_flags | O_CLOEXEC | (read_only ? O_NONBLOCK : 0), 0644);
  } while (new_fd < 0 && errno == EINTR);
  if (new_fd < 0) {
    // Saved now because the stat call below may overwrite errno.
    int err = errnoOr(-1);
    // A directory is reported as such even when it refused the open for
    // another reason (no permission, say).
    if (::stat(fileName, &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
    return err;
  }
  const bool have_stat = ::fstat(new_fd, &st) == 0;
  // A directory can be opened for reading without an error, so the opened descriptor is checked
  // too.
  if (have_stat && S_ISDIR(st.st_mode)) {
    ::close(new_fd);
    return EISDIR;
  }
  if (read_only) {
    int flags = ::fcntl(new_fd, F_GETFL);
    // Non-blocking mode was wanted for the open alone and is cleared here, so that later reads
    // behave normally.
    if (!have_stat || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(new_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(new_fd);
      return EINVAL;
    }
  }
  // This moves to the end once and does not set O_APPEND, so a later Seek can still move where
  // writes go.
  if (append && ::lseek(new_fd, 0, SEEK_END) < 0) {
    int err = errnoOr(-1);
    ::close(new_fd);
    return err;
  }
  // Only a successful open replaces a descriptor that is still open, so a
  // failed one leaves the stream as it was.
  if (fd >= 0) {
    // Close lowers openCount and the increment below raises it again, so reopening an open stream
    // leaves the count unchanged.
    int rc = Close();
    if (rc != 0) {
      ::close(new_fd);
      return rc;
    }
  }
  fd = new_fd;
  ++openCount;
  return 0;
}

// Without the write bit the file is opened for reading, whatever else access holds. The create
// flag wins over the truncate flag; both empty an existing file, but only create makes a missing
// one.
int PFileStream::Open() {
  int open_flags;
  if (access & kAccessWrite)
    open_flags = (access & kAccessRead) ? O_RDWR : O_WRONLY;
  else
    open_flags = O_RDONLY;
  if (disposition & kDispositionCreate)
    open_flags |= O_CREAT | O_TRUNC;
  else if (disposition & kDispositionTruncate)
    open_flags |= O_TRUNC;
  return openWith(open_flags, false);
}

int PFileStream::Open(const char* name, int access_flags, int share_flags, int disposition_flags) {
  SetName(name, access_flags, share_flags, disposition_flags);
  return Open();
}

void PFileStream::setFileName(const char* name) {
  // Passing the stream's own name pointer must not free the string it points to. For other names
  // the copy is made first, so when memory runs out the old name is still in place.
  if (name == fileName) return;
  char* copy = nullptr;
  if (name != nullptr) {
    copy = ::strdup(name);
    if (copy == nullptr) throw std::bad_alloc();
  }
  std::free(fileName);
  fileName = copy;
}

int PFileStream::SetName(const char* name, int access_flags, int share_flags, int disposition_flags) {
  setFileName(name);
  access = access_flags;
  share = share_flags;
  disposition = disposition_flags;
  return 0;
}

// A null name reuses the one set earlier. The stored access and disposition are not consulted: the
// file is opened for reading and writing and is created if missing.
int PFileStream::Create(const char* name, int mode) {
  if (name != nullptr) setFileName(name);
  const bool append = (mode & kCreateAppend) != 0;
  return openWith(O_RDWR | O_CREAT | (append ? 0 : O_TRUNC), append);
}

int PFileStream::Close() {
  // Closing a closed stream succeeds and leaves openCount alone.
  if (fd < 0) return 0;
  if (::close(fd) != 0 && errno != EINTR) return errnoOr(-1);
  // After EINTR Linux has released the descriptor already; retrying could
  // close an unrelated one.
  fd = -1;
  --openCount;
  return 0;
}

// Nothing is held back in the process, because Write hands its bytes directly to the descriptor.
int PFileStream::Flush() { return 0; }

// One system call, repeated only when a signal interrupts it. It may take fewer bytes than asked
// and still return 0, so callers that need everything must check written.
int PFileStream::Write(const void* data, int length, int& written) {
  written = 0;
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  ssize_t n;
  do {
    n = ::write(fd, data, static_cast<size_t>(length));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errnoOr(-1);
  written = static_cast<int>(n);
  return 0;
}

int PFileStream::WriteStr(const char* text) {
  if (text == nullptr) return 0;
  size_t len = std::strlen(text);
  int written = 0;
  return Write(text, static_cast<int>(std::min<size_t>(len, 0x7fffffff)), written);
}

int PFileStream::Read(void* buffer, int length, int& got) {
  got = 0;
  if (length < 0 || (length > 0 && buffer == nullptr)) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buffer, static_cast<size_t>(length));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errnoOr(-1);
  // At the end of the file this is 0 with a result of 0, whereas PBufStream::Read returns -1
  // there.
  got = static_cast<int>(n);
  return 0;
}

int PFileStream::Seek(int64_t position) {
  return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0 ? errnoOr(-1) : 0;
}

int PFileStream::SeekOff(int64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_CUR) < 0 ? errnoOr(-1) : 0;
}

int PFileStream::SeekEnd(int64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_END) < 0 ? errnoOr(-1) : 0;
}

int64_t PFileStream::Size() {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Looks at the named file, not at the stream's own descriptor. The result is 0 for a null name, a
// file that cannot be opened, a directory and an empty file alike.
int64_t PFileStream::Size(const char* name) {
  if (name == nullptr) return 0;
  int probe = ::open(name, O_RDONLY | O_CLOEXEC);
  if (probe < 0) return 0;
  struct stat st;
  int64_t result = 0;
  if (::fstat(probe, &st) == 0 && !S_ISDIR(st.st_mode)) result = static_cast<int64_t>(st.st_size);
  ::close(probe);
  return result;
}

// Cuts the file at the current position: a 100-byte file positioned at 40 keeps its first 40
// bytes.
int PFileStream::Truncate() {
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return errnoOr(-1);
  return ::ftruncate(fd, here) != 0 ? errnoOr(-1) : 0;
}

int64_t PFileStream::GetPos() {
  if (fd < 0) return -1;
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  return here < 0 ? -1 : static_cast<int64_t>(here);
}

bool PFileStream::IsEOF() {
  int64_t here = GetPos();
  // A closed stream has position -1 and counts as being at its end.
  return here < 0 || here >= Size();
}

int PFileStream::Opened() { return openCount; }

// ------------------------------------------------------------- PBufStream

PBufStream::~PBufStream() { releaseBuffer(); }

// Frees the block only when the stream owns it; one passed to SetBuf stays with the caller.
void PBufStream::releaseBuffer() {
  if (ownsBuffer) delete[] buffer;
  buffer = nullptr;
}

// Borrows the caller's block, which must outlive its use here. A null block or a negative size
// gives size 0, so there is nothing to read or write. The position is not touched; Open sets it to
// 0.
int PBufStream::SetBuf(void* buf, int64_t buf_size) {
  releaseBuffer();
  buffer = static_cast<unsigned char*>(buf);
  size = (buf == nullptr || buf_size < 0) ? 0 : buf_size;
  ownsBuffer = false;
  readOnly_ = false;
  return 0;
}

int PBufStream::SetBuf(const void* buf, int64_t buf_size) {
  // The cast selects the writable overload, which does the shared setup. That overload clears
  // readOnly_, so the flag has to be set after the call.
  SetBuf(const_cast<void*>(buf), buf_size);
  readOnly_ = true;
  return 0;
}

int PBufStream::Open() {
  pos = 0;
  ++openCount;
  return 0;
}

int PBufStream::Close() {
  --openCount;
  return 0;
}

int PBufStream::Flush() { return 0; }

int PBufStream::Read(void* out, int length, int& got) {
  got = 0;
  // At the end even a request for zero bytes returns -1.
  if (IsEOF()) return -1;
  // Cuts the request to what is left: with size 10 and position 7, asking for 5 gives 3 bytes and
  // a result of 0. A negative length counts as zero.
  const int64_t n = std::min<int64_t>(std::max(length, 0), size - pos);
  if (n > 0) {
    if (out == nullptr) return -1;
    std::memcpy(out, buffer + pos, static_cast<size_t>(n));
    pos += n;
  }
  got = static_cast<int>(n);
  return 0;
}

int PBufStream::Write(const void* data, int length, int& written) {
  written = 0;
  // The block does not grow. A full or read-only stream reports zero bytes written with a result
  // of 0, which WritePascalStr turns into -1.
  if (readOnly_ || pos >= size || length <= 0) return 0;
  if (data == nullptr) return -1;
  const int64_t n = std::min<int64_t>(length, size - pos);
  std::memcpy(buffer + pos, data, static_cast<size_t>(n));
  pos += n;
  written = static_cast<int>(n);
  return 0;
}

int PBufStream::WriteStr(const char* text) {
  if (text == nullptr) return 0;
  size_t len = std::strlen(text);
  int written = 0;
  return Write(text, static_cast<int>(std::min<size_t>(len, 0x7fffffff)), written);
}

int PBufStream::Seek(int64_t position) {
  // The position just past the last byte is allowed; the next Read there reports the end.
  if (position < 0 || position > size) return -1;
  pos = position;
  return 0;
}

int PBufStream::SeekOff(int64_t offset) {
  int64_t target;
  // The sum is checked for overflow before Seek checks it against the size.
  if (__builtin_add_overflow(pos, offset, &target)) return -1;
  return Seek(target);
}

int PBufStream::SeekEnd(int64_t offset) {
  int64_t target;
  // The offset is added to the size, so it must be zero or negative to be accepted: with size 100,
  // -10 gives position 90.
  if (__builtin_add_overflow(size, offset, &target)) return -1;
  return Seek(target);
}

int64_t PBufStream::Size() { return size; }
int64_t PBufStream::GetPos() { return pos; }
bool PBufStream::IsEOF() { return pos >= size; }
int PBufStream::Opened() { return openCount; }
