// The payload archive: the payload read into memory, its solid container
// inflated when there is one, and the table of packed-file records.
//
// Record stream: records of a 608-byte header followed by storedSize data
// bytes, closed by an end record (a header whose kind is kRecordEnd).
// With a solid container the stream is the container's output and the
// data is raw (storedSize == contentSize); without one the stream starts
// at payload offset 64 and each file's data is one zlib stream.
//
// The engine (Installer) owns one PayloadArchive and forwards Init,
// Decompress and GetAliasData to it.
//
// Loaded from a file, the archive keeps only the table and the open file:
// loading walks the record stream once (a solid container's blocks are
// inflated on worker threads and dropped again), so memory does not grow
// with the payload. A fetch then reads its record from the file; with a
// solid container it inflates the blocks the record lies in, through a
// small cache, and starts inflating the blocks after them on worker
// threads, so fetches in stream order find their bytes ready. Loaded from
// memory, the archive holds the whole record stream as before.
#ifndef TOLVA_PAYLOAD_H
#define TOLVA_PAYLOAD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "packed_file_info.h"
#include "plist.h"
#include "ptr_array.h"

constexpr uint32_t kRecordFile = 0x63270010u;
constexpr uint32_t kRecordEnd = 0x63270003u;
// A file stored as it is (storedSize == contentSize), only in a payload
// without a solid container: its bytes are one contiguous range of the
// package file, which a reader can use in place (the launcher hands the
// product package over this way instead of copying it).
constexpr uint32_t kRecordStored = 0x63270011u;
constexpr int kRecordHeaderSize = 608;

// Payload loading results besides 0 and the solid container's codes.
enum PayloadError {
  PAYLOAD_OK = 0,
  PAYLOAD_OPEN = -2,        // package cannot be opened
  PAYLOAD_SEEK = -3,        // payload offset outside the file
  PAYLOAD_READ = -4,        // read fails, is short, or no room for the header
  PAYLOAD_MAGIC0 = -5,      // header word at offset 0 wrong
  PAYLOAD_MAGIC1 = -6,      // ... at offset 4
  PAYLOAD_MAGIC2 = -7,      // ... at offset 8
  PAYLOAD_BAD_KIND = -8,    // record of unknown kind
  PAYLOAD_CUT = -9,         // stream ends inside a record or before its end record
  PAYLOAD_BAD_SIZES = -10   // solid or stored record whose storedSize differs from contentSize
};

// A few words on a payload loading code (PayloadError or a solid
// container code), for messages; "unknown error" for any other value.
const char* describePayloadError(int code);

// One record header as stored (little-endian on disk; decoded field by
// field, never cast onto file bytes).
struct PACKEDFILEHEADER {
  uint32_t kind;
  uint32_t contentSize;
  uint32_t storedSize;
  uint32_t reserved;
  unsigned char md5[16];
  char fileName[kRecordFileNameSize];
  char alias[kRecordAliasSize];
};
static_assert(sizeof(PACKEDFILEHEADER) == kRecordHeaderSize, "record header layout");


// Decodes the header at bytes; false when fewer than 608 bytes are
// available. fileName and alias are always terminated in the result (a
// name filling its whole field is cut at the field's last byte).
bool decodeRecordHeader(const unsigned char* bytes, size_t available, PACKEDFILEHEADER* header);

// Encodes a header into 608 bytes (names zero-padded and cut to fit).
void encodeRecordHeader(const PACKEDFILEHEADER& header, unsigned char out[kRecordHeaderSize]);

class PayloadArchive {
 public:
  PayloadArchive();
  ~PayloadArchive();
  PayloadArchive(const PayloadArchive&) = delete;
  PayloadArchive& operator=(const PayloadArchive&) = delete;

  // Loads the payload that starts at payloadOffset in the package at
  // path (the file stays open until Release). Returns 0, one of
  // PayloadError, or the solid container's code (-11, -21..-29; -26 also
  // when the table does not fit in memory). A payload of 2 GiB or more
  // loads only when it holds a wide container (-4 otherwise). Any
  // earlier payload is released first; on failure nothing is held.
  int Load(const char* path, int payloadOffset);

  // The same for the payload that starts at payloadOffset of the open
  // file fd and ends (trailer included) at end: a package kept as a stored
  // record inside another one. Every read stays below end. fd is
  // duplicated; the caller keeps its own. -3 also for an end beyond the
  // file.
  int LoadRange(int fd, int64_t payloadOffset, int64_t end);

  // The same from memory: bytes are the payload and whatever follows it
  // (trailer). The bytes are copied.
  int LoadMemory(const unsigned char* bytes, size_t size);

  // The packed-file table in stream order (empty unless loaded).
  const PList<COMPFILEINFO>& Files() const { return files_; }
  int Count() const { return files_.Count(); }
  bool IsSolid() const { return solid_; }
  bool IsLoaded() const { return stream_ != nullptr || file_ != nullptr; }

  // Index of the last entry whose alias equals alias (case-sensitive),
  // or -1 (also for null). One hash lookup: the index is built once per
  // load and maps each alias to its last record.
  int FindAlias(const char* alias) const;

  // Fetches entry index into data, replacing what it held: size bytes of
  // file contents followed by a zero byte (data.size() == size + 1).
  // md5 (16 bytes, may be null) receives the stored digest, which is not
  // checked against the data. Returns 0; -1 for an index out of range,
  // data that does not inflate, or a file of 2 GiB or more, which only a
  // stream can read (size 0, data unchanged).
  int Fetch(int index, int& size, TUtils::PtrArray<unsigned char>& data,
            unsigned char* md5) const;

  // Hands entry index's contents to take(bytes, length, offset) piece by
  // piece, in order, without holding the whole file: pieces are valid
  // only during the call, and take returns false to stop. Returns 0 when
  // every piece was taken, 1 when take stopped, -1 as Fetch fails (what
  // was handed out must then be thrown away).
  int ReadPieces(int index,
                 const std::function<bool(const unsigned char*, size_t, uint64_t)>& take) const;

  // The entries the caller is about to fetch, in that order: reading
  // ahead then follows it (a caller that strays from it is followed by
  // direction). Fetches work in any order either way.
  void PlanReads(const std::vector<int>& indices);

  // Bytes of inflated solid blocks kept and read ahead (48 MiB unless
  // set) and the worker threads that inflate ahead (0: one per
  // processor, at most eight). Take effect at the next Load.
  void SetWindow(size_t bytes, unsigned threads);

  // FindAlias then Fetch. -1 when no entry has that alias (size and data
  // unchanged).
  int FetchAlias(const char* alias, int& size, TUtils::PtrArray<unsigned char>& data,
                 unsigned char* md5) const;

  // Drops the record stream and the table.
  void Release();

 private:
  class FileSource;
  int LoadFile(const char* path, int payloadOffset);
  int LoadFd(int fd, int64_t payloadOffset, int64_t end);
  int FetchFromFile(int index, int& size, TUtils::PtrArray<unsigned char>& data,
                    unsigned char* md5) const;
  bool ReadStored(int index, std::unique_ptr<unsigned char[]>* out) const;
  int Adopt(std::unique_ptr<unsigned char[]> raw, size_t size);
  int WalkRecords(size_t start);

  PList<COMPFILEINFO> files_{5};
  // alias -> index of its last entry, built on the first lookup after a
  // load so that finding a file does not cost a scan of the table (an
  // install run looks up every file); cleared with the table.
  mutable std::unordered_map<std::string_view, int> aliasIndex_;
  mutable bool aliasIndexed_ = false;
  std::unique_ptr<unsigned char[]> stream_;
  size_t stream_size_ = 0;
  bool solid_ = false;
  // File-backed payload (Load): the open package, the blocks and their
  // cache; stream_ is then null.
  std::unique_ptr<FileSource> file_;
  std::vector<uint64_t> positions_;  // each entry's header, 64-bit
  int64_t payload_at_ = 0;
  size_t window_ = 0;
  unsigned threads_ = 0;
};

#endif  // TOLVA_PAYLOAD_H
