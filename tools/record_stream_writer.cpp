// One zlib stream per file, written as it is made; see record_stream_writer.h.
#include "record_stream_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "md5.h"
#include "package_file.h"
#include "payload.h"
#include "tutils_string.h"

namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;

// Repeats after short writes and interrupted calls until all bytes are out. A size of 0 succeeds
// without a write, which happens when deflate has made no output yet.
bool writeAll(int fd, const unsigned char* data, size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = std::string("cannot write the package: ") +
               (put < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Everything written so far must leave room below the 2 GiB limit.
bool withinLimit(int fd, std::string* error) {
  // The position equals the length written, because the file starts empty and everything is
  // appended in order; the pwrite of a record header does not move it.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // The 64 spare bytes cover the trailer, which is built in a 32-byte buffer and written after the
  // last check.
  if (at >= 0 && static_cast<uint64_t>(at) + 64 < kMaxPackageBytes) return true;
  *error = "the compressed payload makes the package reach 2 GiB";
  return false;
}

// One file's record: a placeholder header, the zlib stream, then the real
// header written over the placeholder.
bool writeRecord(int fd, const PackFile& file, int level, unsigned char* in, unsigned char* out,
                 std::string* error) {
  const int input = ::open(file.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (input < 0) {
    *error = "cannot open " + file.path + ": " + std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{input};
  const off_t header_at = ::lseek(fd, 0, SEEK_CUR);
  unsigned char header_bytes[kRecordHeaderSize] = {};
  if (header_at < 0 || !writeAll(fd, header_bytes, sizeof header_bytes, error)) return false;

  MD5Context context;
  uint64_t content = 0, stored = 0;
  if (file.stored) {
    // As it is: the record's data is then a plain range of the package.
    for (;;) {
      const ssize_t got = ::read(input, in, kPieceBytes);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *error = "cannot read " + file.path + ": " + std::strerror(errno);
        return false;
      }
      if (got == 0) break;
      content += static_cast<uint64_t>(got);
      // A file that grows is left here instead of being followed to its new end; the size
      // comparison after the loops reports it.
      if (content > file.size) break;
      MD5Update(&context, in, static_cast<uint32_t>(got));
      if (!writeAll(fd, in, static_cast<size_t>(got), error) || !withinLimit(fd, error)) return false;
    }
    stored = content;
  }
  z_stream z{};
  if (!file.stored && deflateInit(&z, level) != Z_OK) {
    *error = "zlib cannot start compressing " + file.path;
    return false;
  }
  // Declared after deflateInit has succeeded, so each later return frees zlib's state. Stored
  // files have none to free, hence the flag.
  struct Ender {
    z_stream* z;
    bool active;
    ~Ender() {
      if (active) deflateEnd(z);
    }
  } ender{&z, !file.stored};
  for (bool done = file.stored; !done;) {
    ssize_t got = ::read(input, in, kPieceBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + file.path + ": " + std::strerror(errno);
      return false;
    }
    content += static_cast<uint64_t>(got);
    if (content > file.size) break;
    MD5Update(&context, in, static_cast<uint32_t>(got));
    // The end shows as a read of 0 bytes, so finishing takes one more round without input: a file
    // read as 1 MiB and 0.5 MiB gets two Z_NO_FLUSH rounds, then Z_FINISH. An empty file goes
    // straight to Z_FINISH and still yields a valid stream.
    done = got == 0;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = out;
      z.avail_out = static_cast<uInt>(kPieceBytes);
      const int rc = deflate(&z, done ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is let through: it only means that nothing was left to do, as when the
      // previous call filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) {
        *error = "zlib failed to compress " + file.path;
        return false;
      }
      const size_t made = kPieceBytes - z.avail_out;
      stored += made;
      if (!writeAll(fd, out, made, error) || !withinLimit(fd, error)) return false;
    } while (z.avail_out == 0);
  }
  if (content != file.size) {
    *error = file.path + " changed while it was packed";
    return false;
  }
  PACKEDFILEHEADER header{};
  header.kind = file.stored ? kRecordStored : kRecordFile;
  // Neither cast cuts anything off: content equals a size checked to be below kMaxPackageBytes,
  // and withinLimit held stored below it.
  header.contentSize = static_cast<uint32_t>(content);
  header.storedSize = static_cast<uint32_t>(stored);
  MD5Final(header.md5, &context);
  tutils_strcpy_n(header.fileName, file.file_name.c_str(), sizeof header.fileName);
  tutils_strcpy_n(header.alias, file.alias.c_str(), sizeof header.alias);
  encodeRecordHeader(header, header_bytes);
  // pwrite leaves the file position at the end of the data, where the next record has to start.
  if (::pwrite(fd, header_bytes, sizeof header_bytes, header_at) !=
      static_cast<ssize_t>(sizeof header_bytes)) {
    *error = std::string("cannot write the package: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool appendTrailer(int fd, TrailerKind trailer, unsigned char* buffer, std::string* error) {
  if (trailer == TrailerKind::kNone) return true;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  // v2 leaves the head out of its digest. With a skip of 5000, a package of 5000 bytes has nothing
  // to digest and fails; one of 5001 has a single byte.
  const off_t start = trailer == TrailerKind::kV2 ? kTrailerV2Skip : 0;
  if (end <= start) {
    *error = "a \"" + TrailerMarker(trailer) + "\" trailer needs more than " +
             std::to_string(start) + " bytes before it, the package has " + std::to_string(end);
    return false;
  }
  MD5Context context;
  // The digest is taken by reading the file back, since record headers were filled in after their
  // data and a running digest would have seen the placeholders.
  for (off_t at = start; at < end;) {
    const ssize_t got = ::pread(fd, buffer, std::min<off_t>(kPieceBytes, end - at), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = "cannot read the package back";
      return false;
    }
    MD5Update(&context, buffer, static_cast<uint32_t>(got));
    at += got;
  }
  const std::string marker = TrailerMarker(trailer);
  // The marker is 7 or 8 characters and the raw digest 16 bytes, so at most 24 bytes are used.
  unsigned char tail[32];
  std::memcpy(tail, marker.data(), marker.size());
  MD5Final(tail + marker.size(), &context);
  return writeAll(fd, tail, marker.size() + 16, error);
}

}  // namespace

bool WriteRecordPackage(int fd, const std::vector<unsigned char>* launcher_image,
                        const std::vector<PackFile>& files, int level, TrailerKind trailer,
                        std::string* error) {
  if (level < 0 || level > 9) {
    *error = "compression level " + std::to_string(level) + " is outside 0 to 9";
    return false;
  }
  // Checked for every file before the first write. The + 1 leaves room for the terminating NUL in
  // the record's fixed-size fields.
  for (const PackFile& file : files) {
    if (file.alias.size() + 1 > kRecordAliasBytes || file.file_name.empty() ||
        file.file_name.size() + 1 > kRecordFileNameBytes || file.size >= kMaxPackageBytes) {
      *error = "the record cannot hold the alias, file name or size of " + file.path;
      return false;
    }
  }
  if (launcher_image != nullptr) {
    // Patched in a copy, so the caller can pass the same image again, as pack does when it retries
    // with another trailer.
    std::vector<unsigned char> image = *launcher_image;
    if (!PatchExportedOffset(image, static_cast<uint32_t>(image.size()), error) ||
        !writeAll(fd, image.data(), image.size(), error))
      return false;
  }
  unsigned char head[kPayloadHeaderSize];
  writePayloadHeader(head);
  if (!writeAll(fd, head, sizeof head, error)) return false;
  std::unique_ptr<unsigned char[]> in(new unsigned char[kPieceBytes]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kPieceBytes]);
  for (const PackFile& file : files)
    if (!writeRecord(fd, file, level, in.get(), out.get(), error)) return false;
  PACKEDFILEHEADER end{};
  end.kind = kRecordEnd;
  unsigned char end_bytes[kRecordHeaderSize];
  encodeRecordHeader(end, end_bytes);
  // The trailer goes last: it digests the file as it stands, end record included.
  return writeAll(fd, end_bytes, sizeof end_bytes, error) && withinLimit(fd, error) &&
         appendTrailer(fd, trailer, in.get(), error);
}
