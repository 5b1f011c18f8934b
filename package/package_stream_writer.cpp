// The streaming package writer. Pass one hashes every file (on worker
// threads, one file per task) for the record headers; pass two produces the
// record stream block by block, each block compressed on a worker while
// the next is filled, and writes the compressed blocks in order behind a
// placeholder table that is filled in at the end. The trailer's digest is
// then taken over the finished file, which the page cache still holds.
#include "package_stream_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#if TOLVA_HAVE_ZSTD
#include <zstd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "md5.h"
#include "package_file.h"
#include "package_internal.h"
#include "payload.h"
#include "solid_container.h"
#include "tutils_string.h"

namespace {

using package_internal::store32le;

// Also keeps each piece passed to MD5Update well within its 32-bit length.
constexpr size_t kReadBytes = 1u << 20;

std::string systemError(const char* operation, const std::string& path) {
  return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

// Accepts a null error and then drops the text.
void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor, and a copy would close the same number twice, perhaps after
  // another thread's open has received it again.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to size bytes; the count read (short only at the end of the
// file), or -1 with errno.
ssize_t readSome(int fd, unsigned char* out, size_t size) {
  // read may return less than asked for before the end of the file, so it is repeated until the
  // buffer is full. Callers rely on this: a count below size means the end was reached.
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Writes at the descriptor's current position and moves it forward. The package grows by these
// calls alone, so their order is the order in the file.
bool writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Digest of a file that must hold exactly size bytes.
bool hashFile(const PackFile& file, unsigned char digest[16], std::string* error) {
  Fd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = systemError("cannot open", file.path);
    return false;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
  MD5Context context;
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = readSome(fd.get(), buffer.get(), kReadBytes);
    if (got < 0) {
      *error = systemError("cannot read", file.path);
      return false;
    }
    if (got == 0) break;
    MD5Update(&context, buffer.get(), static_cast<uint32_t>(got));
    total += static_cast<uint64_t>(got);
    // One read beyond the expected size settles the matter, so a file that keeps growing cannot
    // hold the loop. With 10 bytes expected and 12 present, the first read gives 12, the loop
    // stops and the sizes differ below.
    if (total > file.size) break;
  }
  if (total != file.size) {
    *error = file.path + " changed while it was packed (" + std::to_string(file.size) +
             " bytes expected)";
    return false;
  }
  MD5Final(digest, &context);
  return true;
}

// Runs task(i) for i in [0, n) on up to threads threads; false when one
// failed (the first failure's error is kept).
bool forEachParallel(size_t n, unsigned threads,
                     const std::function<bool(size_t, std::string*)>& task, std::string* error) {
  // Threads draw indexes from this shared counter, so each index goes to one thread and a slow
  // task holds up no fixed share of the others.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::string first_error;
  std::mutex error_lock;
  auto work = [&]() {
    std::string local;
    // The failure flag is looked at before an index is drawn. After a failure no thread starts
    // another task, but those already running are finished.
    for (size_t i; !failed && (i = next++) < n;) {
      if (!task(i, &local)) {
        std::lock_guard<std::mutex> hold(error_lock);
        // Only the thread that flips the flag stores its text, so later failures do not replace
        // the first one.
        if (!failed.exchange(true)) first_error = local;
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    // Counts from 1 because the calling thread works too: 8 threads and 3 files start 2 helpers.
    // With no tasks or a single thread none is started.
    for (unsigned t = 1; t < threads && t < n; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads only make it slower.
  }
  work();
  // The joins come before first_error is read and before the locals that the helpers use by
  // reference go away.
  for (std::thread& t : pool) t.join();
  if (failed) setError(error, first_error);
  return !failed;
}

// The record stream, produced in order: each file's header, then its
// bytes read from disk, then the end record.
class RecordStreamSource {
 public:
  // Keeps references only, so both vectors must outlive the source and stay unchanged. digests[i]
  // belongs to files[i].
  RecordStreamSource(const std::vector<PackFile>& files,
                     const std::vector<std::array<unsigned char, 16>>& digests)
      : files_(files), digests_(digests) {}

  // Fills out with exactly size bytes of the stream; false with *error.
  bool Fill(unsigned char* out, size_t size, std::string* error) {
    // Each turn serves one of four states, tested in this order: header bytes still waiting, an
    // open file, the next file's header, the end record. The last two only prepare bytes and loop
    // again. All progress is kept in members, so a call may stop in the middle of a header or a
    // file and the next one continues there, which lets block borders fall anywhere.
    while (size > 0) {
      if (pending_at_ < pending_.size()) {
        const size_t take = std::min(size, pending_.size() - pending_at_);
        std::memcpy(out, pending_.data() + pending_at_, take);
        pending_at_ += take;
        out += take;
        size -= take;
        continue;
      }
      if (file_fd_ >= 0) {
        // next_file_ was already advanced when the header was made, so the open file is the one
        // before it.
        const PackFile& file = files_[next_file_ - 1];
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, file_left_));
        const ssize_t got = readSome(file_fd_, out, want);
        if (got < 0) {
          *error = systemError("cannot read", file.path);
          return false;
        }
        // readSome comes up short only at the end of the file, so the file has lost bytes since it
        // was hashed.
        if (static_cast<size_t>(got) != want) {
          *error = file.path + " changed while it was packed";
          return false;
        }
        out += want;
        size -= want;
        file_left_ -= want;
        if (file_left_ == 0) {
          // After the last expected byte the file must be at its end. One more byte means it has
          // grown, and its header with size and digest would no longer describe it.
          unsigned char probe;
          if (readSome(file_fd_, &probe, 1) != 0) {
            *error = file.path + " changed while it was packed";
            return false;
          }
          ::close(file_fd_);
          file_fd_ = -1;
        }
        continue;
      }
      if (next_file_ < files_.size()) {
        const PackFile& file = files_[next_file_];
        header(kRecordFile, file.size, digests_[next_file_].data(), file.file_name, file.alias);
        ++next_file_;
        file_left_ = file.size;
        // An empty file consists of its header alone, so it is not opened and the next turn goes
        // on to the following record.
        if (file.size > 0) {
          file_fd_ = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
          if (file_fd_ < 0) {
            *error = systemError("cannot open", file.path);
            return false;
          }
        }
        continue;
      }
      if (!ended_) {
        header(kRecordEnd, 0, nullptr, {}, {});
        ended_ = true;
        continue;
      }
      *error = "the record stream ended early";
      return false;
    }
    return true;
  }

  // A file is still open here when packing stopped partway through it.
  ~RecordStreamSource() {
    if (file_fd_ >= 0) ::close(file_fd_);
  }

 private:
  void header(uint32_t kind, uint64_t size, const unsigned char* md5, const std::string& file_name,
              const std::string& alias) {
    // Both sizes are equal because files lie in the stream as they are; compression works on whole
    // blocks, not on records. The casts to 32 bits keep the value because WriteSolidPackage
    // refuses larger files first.
    PACKEDFILEHEADER h{};
    h.kind = kind;
    h.contentSize = static_cast<uint32_t>(size);
    h.storedSize = static_cast<uint32_t>(size);
    if (md5 != nullptr) std::memcpy(h.md5, md5, sizeof h.md5);
    tutils_strcpy_n(h.fileName, file_name.c_str(), kRecordFileNameSize);
    tutils_strcpy_n(h.alias, alias.c_str(), kRecordAliasSize);
    // Replaces the previous header, which is fully used up by then, since Fill serves waiting
    // bytes before anything else. The length must be what stream_size counts per record, or the
    // blocks and the stream would drift apart.
    pending_.resize(kRecordHeaderSize);
    encodeRecordHeader(h, pending_.data());
    pending_at_ = 0;
  }

  const std::vector<PackFile>& files_;
  const std::vector<std::array<unsigned char, 16>>& digests_;
  std::vector<unsigned char> pending_;
  size_t pending_at_ = 0;
  size_t next_file_ = 0;
  int file_fd_ = -1;
  uint64_t file_left_ = 0;
  bool ended_ = false;
};

// Compresses the next plain_size bytes of source as one block straight
// into fd, a piece at a time, for blocks too large to hold in memory; the
// compressed size in *packed_size. The same stream format as
// CompressSolidBlock: one zlib stream, or one zstd frame with its content
// size and checksum.
bool compressBlockStreaming(const SolidFormat& format, RecordStreamSource& source,
                            uint64_t plain_size, int fd, uint64_t* packed_size,
                            std::string* error) {
  constexpr size_t kPiece = size_t{1} << 20;
  std::unique_ptr<unsigned char[]> in(new unsigned char[kPiece]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kPiece]);
  *packed_size = 0;
  // Every compressed piece passes through here, so the reported size and the bytes in the file are
  // counted in one place.
  auto put = [&](size_t made) {
    *packed_size += made;
    if (writeAll(fd, out.get(), made)) return true;
    setError(error, std::string("cannot write the package: ") + std::strerror(errno));
    return false;
  };
  if (format.codec == SolidCodec::kZstd) {
#if TOLVA_HAVE_ZSTD
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // The pledged size lets zstd put the content size in the frame header although the data
    // arrives in pieces. In return exactly plain_size bytes must follow, or ending the frame
    // fails.
    if (!context ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, format.level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), plain_size))) {
      setError(error, "the compressor failed on a solid block");
      return false;
    }
    // The loop ends from inside, on the piece that leaves nothing over. For 2.5 MiB the pieces are
    // 1, 1 and 0.5 MiB, and only the third is passed with ZSTD_e_end.
    for (uint64_t left = plain_size;;) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      if (!source.Fill(in.get(), take, error)) return false;
      left -= take;
      ZSTD_inBuffer input{in.get(), take, 0};
      const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
      // One call may fill the output before it has taken all input, so it is repeated. On the last
      // piece used-up input is not enough: zstd still holds data until it returns 0. Starting
      // remaining at 1 makes sure that the first call happens.
      for (size_t remaining = 1; input.pos < input.size || (mode == ZSTD_e_end && remaining != 0);) {
        ZSTD_outBuffer output{out.get(), kPiece, 0};
        remaining = ZSTD_compressStream2(context.get(), &output, &input, mode);
        if (ZSTD_isError(remaining)) {
          setError(error, "the compressor failed on a solid block");
          return false;
        }
        if (!put(output.pos)) return false;
        if (mode != ZSTD_e_end && input.pos == input.size) break;
      }
      if (left == 0) return true;
    }
#else
    setError(error, "this build cannot write zstd blocks");
    return false;
#endif
  }
  z_stream z{};
  if (deflateInit(&z, format.level) != Z_OK) {
    setError(error, "the compressor failed on a solid block");
    return false;
  }
  // Created only after deflateInit succeeded; from here on each return releases the zlib state.
  std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&z, deflateEnd);
  for (uint64_t left = plain_size;;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
    if (!source.Fill(in.get(), take, error)) return false;
    left -= take;
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(take);
    // Z_FINISH may only go with the last piece, since it closes the stream and no further input
    // could follow.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = out.get();
      z.avail_out = static_cast<uInt>(kPiece);
      rc = deflate(&z, flush);
      // Z_BUF_ERROR is deliberately not caught here: zlib returns it when there was nothing left
      // to do, which can happen after a piece of output that filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) {
        setError(error, "the compressor failed on a solid block");
        return false;
      }
      if (!put(kPiece - z.avail_out)) return false;
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      // Only Z_STREAM_END proves that the stream was closed with its checksum, so any other code
      // fails the block.
      if (rc == Z_STREAM_END) return true;
      setError(error, "the compressor failed on a solid block");
      return false;
    }
  }
}

// One block on its way through a worker, together with the buffers the worker uses. The future is
// declared last and so destroyed first; for a task started with launch::async that waits for the
// worker, and only then are the buffers freed.
struct CompressJob {
  std::unique_ptr<unsigned char[]> plain;
  size_t plain_size = 0;
  // Heap-held so that the worker's pointer stays valid while the job moves.
  std::unique_ptr<std::vector<unsigned char>> packed{new std::vector<unsigned char>()};
  std::future<int> result;
};

}  // namespace

bool WriteSolidPackage(int fd, const std::vector<unsigned char>* launcher_image,
                       const std::vector<PackFile>& files, int solid_blocks, int level,
                       unsigned threads, TrailerKind trailer, std::string* error) {
  if (solid_blocks < 1 || solid_blocks > kMaxSolidBlocks) {
    setError(error, "solid block count " + std::to_string(solid_blocks) + " is outside 1 to 256");
    return false;
  }
  if (level < 0 || level > 9) {
    setError(error, "compression level " + std::to_string(level) + " is outside 0 to 9");
    return false;
  }
  // Only the level is set, so the other fields keep their defaults. This form has the tighter
  // bounds on blocks and level; the rest is checked and done by the overload below.
  SolidFormat format;
  format.level = level;
  return WriteSolidPackage(fd, launcher_image, files, solid_blocks, format, threads, trailer,
                           error);
}

bool WriteSolidPackage(int fd, const std::vector<unsigned char>* launcher_image,
                       const std::vector<PackFile>& files, int solid_blocks,
                       const SolidFormat& format, unsigned threads, TrailerKind trailer,
                       std::string* error) {
  // The descriptor must be open for reading and writing and stand at offset 0 of the file: image,
  // head, blocks and trailer follow one another through writeAll, while the table and the digest
  // use absolute offsets counted from the start. Input is checked before the first write, so a
  // refused call leaves the file alone, whereas a later failure can leave an incomplete package.
  if (solid_blocks < 1 || solid_blocks > kMaxWideSolidBlocks) {
    setError(error, "solid block count " + std::to_string(solid_blocks) + " is outside 1 to " +
                        std::to_string(kMaxWideSolidBlocks));
    return false;
  }
  if (!CheckSolidFormat(format, error)) return false;
  // Starts with one header for the end record. Two files of 10 and 0 bytes give three headers plus
  // 10 bytes.
  uint64_t stream_size = kRecordHeaderBytes;
  for (const PackFile& file : files) {
    // The extra byte is the terminating zero within the fixed field. Names with a zero inside are
    // refused because the header is filled from C strings, which would end at that point.
    if (file.alias.size() + 1 > kRecordAliasBytes || file.file_name.empty() ||
        file.file_name.size() + 1 > kRecordFileNameBytes ||
        file.alias.find('\0') != std::string::npos ||
        file.file_name.find('\0') != std::string::npos) {
      setError(error, "the record cannot hold the alias or file name of " + file.path);
      return false;
    }
    if (file.size > kMaxPackedFileBytes) {
      setError(error, file.path + " is " + std::to_string(file.size) +
                          " bytes; a packed file must stay below 4 GiB");
      return false;
    }
    stream_size += kRecordHeaderBytes + file.size;
  }
  const uint64_t image_size = launcher_image != nullptr ? launcher_image->size() : 0;
  // The stream has at least the end record, so it is never empty, and a count no larger than its
  // size gives each block at least one byte.
  const size_t count = static_cast<size_t>(std::min<uint64_t>(solid_blocks, stream_size));
  const SolidKind kind = SolidKindFor(format, stream_size, count);
  // A narrow table cannot point beyond 2 GiB; a wide one can.
  const uint64_t package_limit = kind.wide ? UINT64_MAX : kMaxPackageBytes;
  // hardware_concurrency may return 0 when it does not know the number, hence the lower bound of
  // 1.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  // Sized in advance so that each task writes to its own element and needs no lock. The digests
  // must be complete before the stream starts, since a file's header goes out ahead of its
  // content.
  std::vector<std::array<unsigned char, 16>> digests(files.size());
  if (!forEachParallel(
          files.size(), threads,
          [&](size_t i, std::string* e) { return hashFile(files[i], digests[i].data(), e); },
          error))
    return false;

  // The image, the payload header and a placeholder table.
  if (launcher_image != nullptr) {
    // The caller's image is const and may be used again, so the offset is patched into a copy. The
    // payload starts right behind the image, which makes the image's size the offset to store.
    std::vector<unsigned char> image = *launcher_image;
    if (!PatchExportedOffset(image, static_cast<uint32_t>(image_size), error)) return false;
    if (!writeAll(fd, image.data(), image.size())) {
      setError(error, std::string("cannot write the package: ") + std::strerror(errno));
      return false;
    }
  }
  // The length of the table depends only on the kind and the block count, both known by now. That
  // is what allows the blocks to be written first and the table to be put into its gap later.
  const size_t table_end = static_cast<size_t>(solidTableEnd(kind, static_cast<int64_t>(count)));
  std::vector<unsigned char> head(kPayloadHeaderBytes + table_end, 0);
  writePayloadHeader(head.data());
  if (!writeAll(fd, head.data(), head.size())) {
    setError(error, std::string("cannot write the package: ") + std::strerror(errno));
    return false;
  }

  // Blocks as PayloadWriter cuts them: nearly equal, consecutive.
  RecordStreamSource source(files, digests);
  // The first extra blocks get one byte more: 10 bytes in 3 blocks give a base of 3 and an extra
  // of 1, so 4, 3 and 3. The sizes add up to the stream exactly.
  const uint64_t base = stream_size / count;
  const uint64_t extra = stream_size % count;
  std::deque<CompressJob> inflight;
  // Blocks being compressed at once: one per thread, within a budget for
  // their plain and compressed bytes.
  // A compressor's own state counts apart: zstd's high levels take some
  // 50 MiB each, and one thread alone would make packing crawl.
  constexpr uint64_t kWindowBytes = 96u << 20;
  // A block larger than this is compressed as it is read, never held.
  constexpr uint64_t kStreamBlockBytes = 32u << 20;
  constexpr uint64_t kCompressorBytes = 384u << 20;
  // base + 1 is the largest block, and it counts twice, for its plain and its compressed bytes.
  // With 8 threads and blocks of 16 MiB, 96 MiB divided by a little over 32 MiB allows 2 at once,
  // or fewer if the compressor's state needs it. The outer max keeps one block going when a budget
  // gives 0.
  const size_t window = static_cast<size_t>(std::max<uint64_t>(
      1, std::min({uint64_t{threads}, kWindowBytes / (2 * (base + 1) + 1024),
                   kCompressorBytes / SolidCompressorBytes(format, base + 1)})));
  // out_offset counts plain bytes of the record stream. in_offset counts payload bytes from the
  // start of the table, so the first block lies at table_end.
  uint64_t out_offset = 0;
  uint64_t in_offset = table_end;
  uint64_t written_payload = table_end;
  std::vector<SolidBlock> table;
  table.reserve(count);
  // Takes jobs from the front, where the block that comes first in the stream is, so the file and
  // the table keep stream order however the workers finish. Waiting for the result also makes the
  // packed bytes visible to this thread. The job ends with the call, which frees its two buffers.
  auto finishOldest = [&]() -> bool {
    CompressJob job = std::move(inflight.front());
    inflight.pop_front();
    if (job.result.get() != 0) {
      setError(error, "the compressor failed on a solid block");
      return false;
    }
    table.push_back(SolidBlock{static_cast<int64_t>(out_offset), static_cast<int64_t>(job.plain_size),
                               static_cast<int64_t>(in_offset),
                               static_cast<int64_t>(job.packed->size())});
    out_offset += job.plain_size;
    in_offset += job.packed->size();
    written_payload += job.packed->size();
    // Checked before this block is written, so a narrow package that would get too large stops
    // here.
    if (image_size + kPayloadHeaderBytes + written_payload + 24 >= package_limit) {
      setError(error, "the compressed payload makes the package reach 2 GiB");
      return false;
    }
    if (!writeAll(fd, job.packed->data(), job.packed->size())) {
      setError(error, std::string("cannot write the package: ") + std::strerror(errno));
      return false;
    }
    return true;
  };
  for (size_t k = 0; k < count; ++k) {
    const uint64_t block_size = base + (k < extra ? 1 : 0);
    if (block_size > kStreamBlockBytes) {
      // Too large to hold: the blocks before it are written first, then
      // it is compressed straight into the file.
      while (!inflight.empty()) {
        if (!finishOldest()) {
          // The workers still running use buffers owned by these jobs, so each is waited for
          // before its job is dropped.
          while (!inflight.empty()) {
            inflight.front().result.wait();
            inflight.pop_front();
          }
          return false;
        }
      }
      uint64_t packed = 0;
      // Nothing is in flight at this point, so a failure needs no waiting.
      if (!compressBlockStreaming(format, source, block_size, fd, &packed, error)) return false;
      table.push_back(SolidBlock{static_cast<int64_t>(out_offset), static_cast<int64_t>(block_size),
                                 static_cast<int64_t>(in_offset), static_cast<int64_t>(packed)});
      out_offset += block_size;
      in_offset += packed;
      written_payload += packed;
      // Unlike in finishOldest the bytes are already in the file, because the compressed size is
      // known only after streaming.
      if (image_size + kPayloadHeaderBytes + written_payload + 24 >= package_limit) {
        setError(error, "the compressed payload makes the package reach 2 GiB");
        return false;
      }
      continue;
    }
    CompressJob job;
    job.plain_size = static_cast<size_t>(block_size);
    job.plain.reset(new unsigned char[job.plain_size]);
    // Filling stays on this thread because the stream can only be read in order; just the
    // compression runs in parallel.
    if (!source.Fill(job.plain.get(), job.plain_size, error)) {
      while (!inflight.empty()) {
        inflight.front().result.wait();
        inflight.pop_front();
      }
      return false;
    }
    // These pointers refer to heap memory, which stays in place when the job is moved into the
    // queue. The task gets them and the format by value, since the local variables are gone before
    // it ends.
    const unsigned char* plain = job.plain.get();
    const size_t plain_size = job.plain_size;
    std::vector<unsigned char>* packed = job.packed.get();
    auto work = [plain, plain_size, packed, format]() {
      return CompressSolidBlock(format, plain, plain_size, packed) ? 0 : -1;
    };
    try {
      job.result = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      // When no thread can be started the task is kept and runs on this thread as soon as its
      // result is asked for. Packing gets slower but the bytes are the same.
      job.result = std::async(std::launch::deferred, work);
    }
    inflight.push_back(std::move(job));
    // Holding the queue below the window after each round bounds the memory in use. With a window
    // of 1 each block is written before the next is filled.
    if (inflight.size() >= window && !finishOldest()) {
      while (!inflight.empty()) {
        inflight.front().result.wait();
        inflight.pop_front();
      }
      return false;
    }
  }
  // The last blocks, fewer than the window, are still queued when all input has been read.
  while (!inflight.empty()) {
    if (!finishOldest()) {
      while (!inflight.empty()) {
        inflight.front().result.wait();
        inflight.pop_front();
      }
      return false;
    }
  }
  std::vector<unsigned char> encoded;
  encoded.reserve(table_end);
  // Must yield exactly table_end bytes, the gap left earlier, so kind and number of entries have
  // to be those used to compute it.
  AppendSolidHead(kind, table, &encoded);
  // pwrite leaves the descriptor's position at the end of the last block, where the trailer is
  // then appended. A short write counts as a failure.
  if (::pwrite(fd, encoded.data(), table_end, static_cast<off_t>(image_size + kPayloadHeaderBytes)) !=
      static_cast<ssize_t>(table_end)) {
    setError(error, std::string("cannot write the package: ") + std::strerror(errno));
    return false;
  }

  if (trailer == TrailerKind::kNone) return true;
  // A V2 digest leaves out the first kTrailerV2Skip bytes of the package, any other one starts at
  // its first byte.
  const uint64_t start = trailer == TrailerKind::kV2 ? kTrailerV2Skip : 0;
  const uint64_t end = image_size + kPayloadHeaderBytes + written_payload;
  // With nothing behind the skipped part there would be no bytes to take a digest of.
  if (end <= start) {
    setError(error, "a \"" + TrailerMarker(trailer) + "\" trailer needs more than " +
                        std::to_string(start) + " bytes before it, the package has " +
                        std::to_string(end));
    return false;
  }
  MD5Context context;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
  // Runs only now because the digest covers the table, which was filled in last. The range ends at
  // the bytes counted while writing, not at the size the file reports.
  for (uint64_t at = start; at < end;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBytes, end - at));
    const ssize_t got = ::pread(fd, buffer.get(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      setError(error, std::string("cannot read the package back: ") +
                          (got < 0 ? std::strerror(errno) : "it is shorter than written"));
      return false;
    }
    MD5Update(&context, buffer.get(), static_cast<uint32_t>(got));
    at += static_cast<uint64_t>(got);
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  const std::string marker = TrailerMarker(trailer);
  // The trailer is the marker text followed by the 16 raw digest bytes. It goes out as one buffer
  // and is not part of its own digest.
  std::vector<unsigned char> tail(marker.begin(), marker.end());
  tail.insert(tail.end(), digest, digest + 16);
  if (!writeAll(fd, tail.data(), tail.size())) {
    setError(error, std::string("cannot write the package: ") + std::strerror(errno));
    return false;
  }
  return true;
}
