// Reading a package's record stream in order, straight from the file, in
// memory that does not grow with the payload. This is how the launcher
// extracts: PayloadArchive (payload.h) holds a whole payload for random
// access, PayloadStream hands out one record after the other.
//
// A solid container's blocks are inflated in stream order on worker
// threads, a bounded window of them at a time; a record's bytes are handed
// out as pieces of the inflated block they lie in (no copy), and a block
// is freed as soon as the reader has moved past it. A block too large for
// the window is inflated piece by piece on the calling thread. Without a
// container, each record's zlib stream is inflated piece by piece.
//
// The results are those of PayloadArchive::Load and Fetch for the same
// bytes: a fault of the header or the block table is reported by Open,
// before anything is inflated; a block that does not inflate, or a record
// walk fault, is reported where the stream reaches it.
#ifndef TOLVA_PAYLOAD_STREAM_H
#define TOLVA_PAYLOAD_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "payload.h"
#include "solid_container.h"

class PayloadStream {
 public:
  PayloadStream();
  ~PayloadStream();
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  // Opens the payload that starts at payloadOffset in the package at
  // path. Returns 0, or the code PayloadArchive::Load gives for a fault it
  // can tell from the header and the block table (-2 .. -7, -11, -21 ..
  // -29: a container whose table already shows a failing block is decoded
  // up to that block, discarding the output, to report the same code).
  // Opening again starts over at the first record.
  int Open(const char* path, int payloadOffset);

  // The same for a payload that starts at payloadOffset of the open file
  // fd and ends at end (its trailer, if any, included): a package kept
  // inside another one. Reads stay below end; fd is duplicated, the caller
  // keeps its own. -3 also for an end beyond the file.
  int OpenRange(int fd, int64_t payloadOffset, int64_t end);

  bool IsSolid() const;

  // Moves to the next file record, skipping what is left of the current
  // one. Returns 1 with *header filled (names terminated), 0 at the end
  // record, or a negative fault code (PAYLOAD_BAD_KIND, PAYLOAD_CUT,
  // PAYLOAD_BAD_SIZES, SOLID_BAD_BLOCK, PAYLOAD_READ for a read error);
  // after 0 or a fault every further call returns the same.
  int Next(PACKEDFILEHEADER* header);

  // Where the header Next handed out last starts in the record stream
  // (the container's output, or the raw stream from payload offset 64).
  uint64_t RecordPosition() const;

  // The next piece of the current record's contents: 1 with *data and
  // *size set (valid until the next call of Read or Next), 0 when the
  // contents are complete, -1 when a per-file zlib stream does not
  // inflate within the limits Fetch applies (the record is then skipped;
  // what was handed out must be thrown away), or a negative fault code as
  // Next gives it (the stream cannot go on).
  int Read(const unsigned char** data, size_t* size);

  // Inflates one whole zlib stream as zlib's uncompress does (capacity in
  // *size on entry, produced size on return; 0 is success), with the same
  // bytes and the same success or failure, faster where the build has
  // libdeflate: a stream libdeflate refuses is handed to zlib, so every
  // failure and its produced size are zlib's own. Reentrant.
  static int InflateWhole(unsigned char* dest, unsigned long* size, const unsigned char* source,
                          unsigned long source_size);

  // Inflates solid block b (of codec) of the container that starts at
  // container_at in the file fd into out (b.out_size bytes): 0,
  // SOLID_NO_MEMORY, PAYLOAD_READ, or SOLID_BAD_BLOCK when it does not
  // inflate to exactly its size. Reentrant.
  static int InflateBlock(SolidCodec codec, int fd, int64_t container_at, const SolidBlock& b,
                          unsigned char* out);

  // Releases the file and every buffer.
  void Close();

  // Bytes of inflated and compressed blocks that may be in flight at
  // once (24 MiB unless set), and the number of worker threads (0: one
  // per processor, at most eight). Take effect at the next Open. A
  // per-file zlib record whose stream and contents each fit in a quarter
  // of the window (at most 16 MiB) is inflated in one call, larger ones
  // piece by piece.
  void SetWindow(size_t bytes, unsigned threads);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens a package for reading (close-on-exec): the descriptor, or -1 when
// it cannot be opened or is no regular file. *size, when given, receives
// the file's size.
int openPackageFile(const char* path, int64_t* size = nullptr);

#endif  // TOLVA_PAYLOAD_STREAM_H
