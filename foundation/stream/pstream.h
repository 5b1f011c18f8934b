// PStream: the one byte-stream interface the installer reads and writes
// files and memory buffers through, with PFileStream (a POSIX file
// descriptor) and PBufStream (a caller's memory buffer) behind it.
//
// Results are int codes: 0 success, a positive value is the errno of the
// failed system call, -1 an error of the stream's own logic (a position
// outside a memory buffer, a read at its end, a length prefix that did not
// arrive whole).
//
// On top of the byte operations sit length-prefixed ("Pascal") strings: a
// 16-bit little-endian length followed by exactly that many bytes, no
// terminator; the empty string is the two bytes 00 00. Several of the
// installer's own file formats store their texts this way.
#ifndef TOLVA_PSTREAM_H
#define TOLVA_PSTREAM_H

#include <cstdint>

class PStream {
 public:
  PStream() = default;
  virtual ~PStream();
  PStream(const PStream&) = delete;
  PStream& operator=(const PStream&) = delete;

  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual int Flush() = 0;
  // One write; written receives the count, which may be short.
  virtual int Write(const void* data, int length, int& written) = 0;
  // Writes text without its terminator; a null text writes nothing.
  virtual int WriteStr(const char* text) = 0;
  // Writes the 16-bit length, then the bytes (none for length 0). written
  // receives 2 plus the bytes written. A short write of the length gives
  // -1; other errors are returned unchanged. length must be 0..65535
  // (anything else is refused with -1 and nothing written).
  virtual int WritePascalStr(const void* data, int length, int& written);
  // One read; got receives the count, which may be short.
  virtual int Read(void* buffer, int length, int& got) = 0;
  // Reads a length-prefixed string into buffer, which must have room for
  // 65535 bytes (the largest length the prefix can state); no terminator is
  // added. length receives the string's length, got the bytes consumed
  // (2 + string bytes). A prefix that does not arrive whole, or a string
  // whose bytes end early, gives -1; length then holds what did arrive.
  virtual int ReadPascalStr(void* buffer, int& length, int& got);
  // As ReadPascalStr, for a terminated text in a buffer of length bytes
  // (capacity on entry, string length on return). A stored length not
  // below the capacity gives -1 and leaves the string's bytes unread; the
  // buffer is then untouched. A string whose bytes end early gives -1 with
  // what arrived terminated in buffer.
  virtual int ReadPascalStr1(char* buffer, int& length, int& got);
  virtual int Seek(int64_t position) = 0;     // from the start
  virtual int SeekOff(int64_t offset) = 0;    // from the current position
  virtual int SeekEnd(int64_t offset) = 0;    // from the end (offset added)
  virtual int64_t Size() = 0;
  // Cuts the stream at the current position; -1 where a stream cannot.
  virtual int Truncate();
  virtual int64_t GetPos() = 0;
  virtual bool IsEOF() = 0;
  // Nonzero while open (the number of opens not yet closed).
  virtual int Opened() = 0;

  // Copies up to count bytes from source to destination in chunk-sized
  // pieces (chunk < 1 means 32768, at most 32 MiB); one buffer of that size
  // is allocated per call. read and written receive the totals (both 0 for
  // count < 1). Stops when count bytes have moved, after a short read, or at
  // the first error, which is returned; a short write is not an error here:
  // callers compare the totals with count. -1 when the buffer cannot be
  // allocated.
  static int StreamCopy(PStream& destination, PStream& source, int64_t count,
                        int64_t& read, int64_t& written, int chunk);

  static constexpr int kDefaultCopyChunk = 32768;
  static constexpr int kMaxCopyChunk = 33554432;
};

// A stream over a file descriptor. access, share and disposition use the
// installer's portable open flags (the constants below); share is kept but
// has no meaning on POSIX.
class PFileStream : public PStream {
 public:
  static constexpr int kAccessRead = static_cast<int>(0x80000000u);
  static constexpr int kAccessWrite = 0x40000000;
  static constexpr int kDispositionTruncate = 1;  // empty an existing file
  static constexpr int kDispositionCreate = 2;    // create (0644) and empty
  static constexpr int kCreateAppend = 1;         // Create mode bit 0

  PFileStream() = default;
  ~PFileStream() override;  // closes an open descriptor

  // Opens the stored name: a directory gives 21 (EISDIR), no name -1,
  // otherwise 0 or errno. On an open stream a successful open replaces the
  // old descriptor (closing it); a failed one leaves the stream as it was.
  int Open() override;
  // Closes the descriptor; 0 or errno (the descriptor stays recorded on
  // failure). Closing a closed stream does nothing and returns 0.
  int Close() override;
  int Flush() override;  // 0: nothing is buffered
  int Write(const void* data, int length, int& written) override;
  int WriteStr(const char* text) override;
  int Read(void* buffer, int length, int& got) override;
  int Seek(int64_t position) override;
  int SeekOff(int64_t offset) override;
  int SeekEnd(int64_t offset) override;
  int64_t Size() override;  // -1 when closed; the position is kept
  int Truncate() override;  // at the current position; 0 or errno
  int64_t GetPos() override;  // -1 when closed
  bool IsEOF() override;
  int Opened() override;

  // Size of a named file; 0 when it cannot be opened.
  virtual int64_t Size(const char* name);
  // Opens name (or the stored name when name is null) read-write, creating
  // it with 0644. Mode bit 0 (kCreateAppend) keeps the contents and moves
  // to the end; otherwise the file is emptied. 0 or errno.
  virtual int Create(const char* name, int mode);
  // Stores the name (an owned copy) and the open flags for Open(); 0.
  virtual int SetName(const char* name, int access, int share, int disposition);
  // SetName, then Open().
  virtual int Open(const char* name, int access, int share, int disposition);

  const char* GetName() const { return fileName; }
  int GetFd() const { return fd; }

 protected:
  int openCount = 0;
  char* fileName = nullptr;
  int access = 0;
  int share = 0;
  int disposition = 0;
  int fd = -1;

 private:
  int openWith(int flags, bool append);
  void setFileName(const char* name);
};

// A stream over a memory buffer of fixed size; it never grows. Writes past
// the end are dropped (written 0, result 0), reads at the end fail with -1,
// positions outside 0..size are refused with -1. The stream does not own a
// buffer handed to SetBuf; the caller keeps it alive while the stream uses
// it. SeekEnd positions at size + offset.
class PBufStream : public PStream {
 public:
  PBufStream() = default;
  PBufStream(void* buf, int64_t buf_size) { SetBuf(buf, buf_size); }
  // A read-only view: writes store nothing.
  PBufStream(const void* buf, int64_t buf_size) { SetBuf(buf, buf_size); }
  ~PBufStream() override;

  // Uses buf (size bytes, not owned); releases a previous owned buffer. The
  // position is kept. A negative size counts as 0. Returns 0.
  virtual int SetBuf(void* buf, int64_t buf_size);
  int SetBuf(const void* buf, int64_t buf_size);

  int Open() override;   // position 0
  int Close() override;
  int Flush() override;
  int Write(const void* data, int length, int& written) override;
  int WriteStr(const char* text) override;
  int Read(void* buffer, int length, int& got) override;
  int Seek(int64_t position) override;
  int SeekOff(int64_t offset) override;
  int SeekEnd(int64_t offset) override;
  int64_t Size() override;
  int64_t GetPos() override;
  bool IsEOF() override;
  int Opened() override;

  const unsigned char* GetBuf() const { return buffer; }

 protected:
  int openCount = 0;
  int64_t pos = 0;
  unsigned char* buffer = nullptr;
  int64_t size = 0;
  bool ownsBuffer = true;

 private:
  void releaseBuffer();
  bool readOnly_ = false;
};

#endif  // TOLVA_PSTREAM_H
