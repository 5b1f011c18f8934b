// The record stream read in order from the file. Two layers: a piece
// source (the inflated blocks of a solid container, or the raw payload
// bytes) and the record walk on top of it, which checks each record as
// PayloadArchive's walk does, only at the moment the stream reaches it.
#include "payload_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#if TOLVA_HAVE_ZSTD
#include <zstd.h>
#endif
#if TOLVA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "package_file.h"
#include "package_internal.h"
#include "solid_container.h"

namespace {

using package_internal::kInflateSlack;
using package_internal::load32le;
using package_internal::maxInflatedSize;
using package_internal::readAt;

constexpr size_t kPieceBytes = 1u << 20;
// Records of at most this many stored and inflated bytes (and at most a
// quarter of the window) are inflated in one call.
constexpr uint64_t kWholeOutBytes = 16u << 20;
constexpr size_t kDefaultWindow = 24u << 20;
constexpr unsigned kMaxThreads = 8;


// One zlib stream inflated piece by piece, reading its input from the
// file, with the outcome zlib's uncompress would give for a destination
// of capacity bytes: success exactly when the stream ends within its
// input and needs no more than capacity bytes of output.
class StreamInflater {
 public:
  StreamInflater() = default;
  ~StreamInflater() {
    if (ready_) inflateEnd(&z_);
  }
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  // Prepares a stream without reading anything; the first Next does the first read. The zlib state
  // and both buffers are made once and reused by later calls, so one inflater can serve record
  // after record. False means zlib could not be set up.
  bool Start(int fd, int64_t in_offset, int64_t in_size, uint64_t capacity) {
    if (!ready_) {
      std::memset(&z_, 0, sizeof z_);
      if (inflateInit(&z_) != Z_OK) return false;
      ready_ = true;
      in_.reset(new unsigned char[kPieceBytes]);
      out_.reset(new unsigned char[kPieceBytes]);
    } else if (inflateReset(&z_) != Z_OK) {
      return false;
    }
    fd_ = fd;
    in_next_ = in_offset;
    in_left_ = in_size;
    capacity_ = capacity;
    produced_ = 0;
    done_ = false;
    // Drops input left over from the previous stream, for example bytes behind its end, so that
    // the next read begins at in_offset.
    z_.avail_in = 0;
    return true;
  }

  // 1 with a piece, 0 at the stream's end, -1 when it does not inflate,
  // PAYLOAD_READ when the file cannot be read.
  int Next(const unsigned char** data, size_t* size) {
    if (done_) return 0;
    for (;;) {
      if (z_.avail_in == 0 && in_left_ > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(in_left_, kPieceBytes));
        if (!readAt(fd_, in_.get(), want, in_next_)) return PAYLOAD_READ;
        in_next_ += static_cast<int64_t>(want);
        in_left_ -= static_cast<int64_t>(want);
        z_.next_in = in_.get();
        z_.avail_in = static_cast<uInt>(want);
      }
      // One byte more than the capacity allows shows a stream that needs
      // more room than uncompress would have had.
      const uint64_t room = std::min<uint64_t>(kPieceBytes, capacity_ - produced_ + 1);
      z_.next_out = out_.get();
      z_.avail_out = static_cast<uInt>(room);
      const uInt in_before = z_.avail_in;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const size_t got = static_cast<size_t>(room - z_.avail_out);
      produced_ += got;
      // The extra byte of room settles both cases. With capacity 1124 and 1124 bytes produced,
      // room is still 1: a stream that ends there can reach Z_STREAM_END, while one with more data
      // writes byte 1125 and fails here.
      if (produced_ > capacity_) return -1;
      if (rc == Z_STREAM_END) {
        done_ = true;
      } else if (rc == Z_BUF_ERROR) {
        // No progress: the input ran out before the stream ended.
        if (z_.avail_in == 0 && in_left_ == 0) return -1;
        // Nothing was consumed and nothing produced, so another round would be the same and the
        // loop would not end.
        if (got == 0 && z_.avail_in == in_before) return -1;
      } else if (rc != Z_OK) {
        return -1;  // damaged data, a dictionary, no memory
      }
      // Output that arrives together with the end of the stream is handed out first; done_ makes
      // the following call return 0. An empty stream has nothing to hand out and returns 0 at
      // once.
      if (got > 0) {
        *data = out_.get();
        *size = got;
        return 1;
      }
      if (done_) return 0;
    }
  }

  uint64_t Produced() const { return produced_; }

 private:
  z_stream z_;
  bool ready_ = false;
  std::unique_ptr<unsigned char[]> in_;
  std::unique_ptr<unsigned char[]> out_;
  int fd_ = -1;
  int64_t in_next_ = 0;
  int64_t in_left_ = 0;
  uint64_t capacity_ = 0;
  uint64_t produced_ = 0;
  bool done_ = false;
};

#if TOLVA_HAVE_ZSTD
// One block of zstd frames inflated piece by piece, with the outcome
// inflateSolidBlock would give for a destination of capacity bytes: the
// input must be whole frames and nothing else.
class ZstdStreamInflater {
 public:
  ZstdStreamInflater() = default;
  ~ZstdStreamInflater() {
    if (d_ != nullptr) ZSTD_freeDStream(d_);
  }
  ZstdStreamInflater(const ZstdStreamInflater&) = delete;
  ZstdStreamInflater& operator=(const ZstdStreamInflater&) = delete;

  bool Start(int fd, int64_t in_offset, int64_t in_size, uint64_t capacity) {
    if (d_ == nullptr) {
      d_ = ZSTD_createDStream();
      if (d_ == nullptr) return false;
      in_.reset(new unsigned char[kPieceBytes]);
      out_.reset(new unsigned char[kPieceBytes]);
    }
    if (ZSTD_isError(ZSTD_DCtx_reset(d_, ZSTD_reset_session_only))) return false;
    fd_ = fd;
    in_next_ = in_offset;
    in_left_ = in_size;
    capacity_ = capacity;
    produced_ = 0;
    done_ = false;
    frame_open_ = false;
    in_buf_ = ZSTD_inBuffer{in_.get(), 0, 0};
    return true;
  }

  int Next(const unsigned char** data, size_t* size) {
    if (done_) return 0;
    for (;;) {
      if (in_buf_.pos == in_buf_.size) {
        if (in_left_ == 0) {
          // All input used: it must end exactly at the end of a frame.
          if (frame_open_) return -1;
          done_ = true;
          return 0;
        }
        const size_t want = static_cast<size_t>(std::min<int64_t>(in_left_, kPieceBytes));
        if (!readAt(fd_, in_.get(), want, in_next_)) return PAYLOAD_READ;
        in_next_ += static_cast<int64_t>(want);
        in_left_ -= static_cast<int64_t>(want);
        in_buf_ = ZSTD_inBuffer{in_.get(), want, 0};
      }
      const uint64_t room = std::min<uint64_t>(kPieceBytes, capacity_ - produced_ + 1);
      ZSTD_outBuffer out{out_.get(), static_cast<size_t>(room), 0};
      const size_t rc = ZSTD_decompressStream(d_, &out, &in_buf_);
      if (ZSTD_isError(rc)) return -1;
      frame_open_ = rc != 0;
      produced_ += out.pos;
      if (produced_ > capacity_) return -1;
      if (out.pos > 0) {
        *data = out_.get();
        *size = out.pos;
        return 1;
      }
    }
  }

  uint64_t Produced() const { return produced_; }

 private:
  ZSTD_DStream* d_ = nullptr;
  std::unique_ptr<unsigned char[]> in_;
  std::unique_ptr<unsigned char[]> out_;
  ZSTD_inBuffer in_buf_{nullptr, 0, 0};
  int fd_ = -1;
  int64_t in_next_ = 0;
  int64_t in_left_ = 0;
  uint64_t capacity_ = 0;
  uint64_t produced_ = 0;
  bool done_ = false;
  bool frame_open_ = false;
};
#endif

// A block of either codec inflated piece by piece.
class BlockInflater {
 public:
  bool Start(SolidCodec codec, int fd, int64_t in_offset, int64_t in_size, uint64_t capacity) {
    codec_ = codec;
#if TOLVA_HAVE_ZSTD
    if (codec == SolidCodec::kZstd) return zstd_.Start(fd, in_offset, in_size, capacity);
#else
    if (codec == SolidCodec::kZstd) return false;
#endif
    return zlib_.Start(fd, in_offset, in_size, capacity);
  }
  int Next(const unsigned char** data, size_t* size) {
#if TOLVA_HAVE_ZSTD
    if (codec_ == SolidCodec::kZstd) return zstd_.Next(data, size);
#endif
    return zlib_.Next(data, size);
  }
  uint64_t Produced() const {
#if TOLVA_HAVE_ZSTD
    if (codec_ == SolidCodec::kZstd) return zstd_.Produced();
#endif
    return zlib_.Produced();
  }

 private:
  SolidCodec codec_ = SolidCodec::kZlib;
  StreamInflater zlib_;
#if TOLVA_HAVE_ZSTD
  ZstdStreamInflater zstd_;
#endif
};

// A block inflated whole on a worker thread.
struct BlockJob {
  // The worker writes into this buffer through a plain pointer, so it must not be freed before
  // result is ready.
  std::unique_ptr<unsigned char[]> out;
  std::future<int> result;
  // Compressed plus inflated size, the amount this job counts against the window.
  size_t bytes = 0;
};

int inflateWholeBlock(SolidCodec codec, int fd, int64_t container_at, SolidBlock b,
                      unsigned char* out) {
  std::unique_ptr<unsigned char[]> in(new (std::nothrow)
                                          unsigned char[static_cast<size_t>(b.in_size) + 1]);
  if (!in) return SOLID_NO_MEMORY;
  if (!readAt(fd, in.get(), static_cast<size_t>(b.in_size), container_at + b.in_offset))
    return PAYLOAD_READ;
  unsigned long produced = static_cast<unsigned long>(b.out_size);
  const int rc =
      codec == SolidCodec::kZlib
          ? PayloadStream::InflateWhole(out, &produced, in.get(), static_cast<unsigned long>(b.in_size))
          : inflateSolidBlock(codec, out, &produced, in.get(), static_cast<unsigned long>(b.in_size));
  if (rc != 0 || produced != static_cast<unsigned long>(b.out_size)) return SOLID_BAD_BLOCK;
  return 0;
}

}  // namespace

int openPackageFile(const char* path, int64_t* size) {
  // Without blocking: opening a FIFO for reading would wait for a writer.
  // Only a regular file is a package.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  if (size != nullptr) *size = st.st_size;
  return fd;
}

class PayloadStream::Impl {
 public:
  ~Impl() { Close(); }

  void SetWindow(size_t bytes, unsigned threads) {
    window_ = std::max<size_t>(bytes, 2 * kPieceBytes);
    whole_limit_ = std::min<uint64_t>(kWholeOutBytes, bytes / 4);
    threads_ = threads;
  }

  void Close() {
    // Workers hold the descriptor; let them finish first.
    for (BlockJob& job : inflight_)
      if (job.result.valid()) job.result.wait();
    // Frees the jobs' output buffers, which is possible only now that no worker writes to them any
    // more.
    inflight_.clear();
    current_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    finished_ = true;
    final_code_ = PAYLOAD_READ;
  }

  int Open(const char* path, int payload_offset) {
    Close();
    if (path == nullptr) return PAYLOAD_OPEN;
    int64_t size = 0;
    const int fd = openPackageFile(path, &size);
    if (fd < 0) return PAYLOAD_OPEN;
    return OpenRange(fd, payload_offset, size);
  }

  // Takes fd over; the payload starts at payload_offset and ends (with
  // whatever trails it) at end, which the caller found inside the file.
  int OpenRange(int fd, int64_t payload_offset, int64_t end) {
    Close();
    fd_ = fd;
    const int64_t size = end;
    if (payload_offset < 0 || payload_offset > size) return fail(PAYLOAD_SEEK);
    const int64_t payload_size = size - payload_offset;

    // Header and, when there is a container, its table.
    size_t prefix_size = static_cast<size_t>(
        std::min<int64_t>(payload_size, kPayloadHeaderSize + kSolidMaxTableBytes));
    std::vector<unsigned char> prefix(prefix_size);
    if (!readAt(fd_, prefix.data(), prefix_size, payload_offset)) return fail(PAYLOAD_READ);
    if (int rc = checkPayloadHeader(prefix.data(), static_cast<size_t>(payload_size)); rc != 0)
      return fail(rc);

    container_at_ = payload_offset + kPayloadHeaderSize;
    std::unique_ptr<SolidDecompressor> kind(
        getSolidDecompressor(prefix.data() + kPayloadHeaderSize, prefix_size - kPayloadHeaderSize));
    solid_ = kind != nullptr;
    SolidKind solid_kind;
    if (solid_) solidKindOf(prefix.data() + kPayloadHeaderSize, prefix_size - kPayloadHeaderSize, &solid_kind);
    // Only a wide container can point beyond 2 GiB.
    if (payload_size > INT_MAX && !(solid_ && solid_kind.wide)) return fail(PAYLOAD_READ);
    if (solid_ && solid_kind.wide) {
      const int64_t table_end = solidTableEnd(
          solid_kind, package_internal::loadI32le(prefix.data() + kPayloadHeaderSize + 16));
      const size_t want = static_cast<size_t>(std::min<int64_t>(payload_size, kPayloadHeaderSize + table_end));
      if (want > prefix_size) {
        prefix.resize(want);
        if (!readAt(fd_, prefix.data() + prefix_size, want - prefix_size, payload_offset + prefix_size))
          return fail(PAYLOAD_READ);
        prefix_size = want;
      }
    }
    const unsigned char* container = prefix.data() + kPayloadHeaderSize;
    const int64_t container_size = payload_size - kPayloadHeaderSize;
    pos_ = 0;
    in_record_ = false;
    data_left_ = 0;
    cur_ = nullptr;
    cur_left_ = 0;
    finished_ = false;
    if (!solid_) {
      stream_size_ = static_cast<uint64_t>(container_size);
      raw_next_ = container_at_;
      raw_left_ = container_size;
      if (!raw_buf_) raw_buf_.reset(new unsigned char[kPieceBytes]);
      return 0;
    }

    SolidPlan plan;
    const int64_t readable = static_cast<int64_t>(prefix_size - kPayloadHeaderSize);
    if (int rc = planSolidContainer(container, readable, container_size, &plan); rc != 0)
      return fail(rc);
    if (plan.first_bad < plan.blocks.size()) return fail(CodeOfDoomedContainer(plan));
    codec_ = plan.kind.codec;
    order_ = plan.blocks;
    std::sort(order_.begin(), order_.end(),
              [](const SolidBlock& a, const SolidBlock& b) { return a.out_offset < b.out_offset; });
    stream_size_ = static_cast<uint64_t>(plan.out_total);
    next_submit_ = 0;
    next_deliver_ = 0;
    inflight_bytes_ = 0;
    large_active_ = false;
    unsigned threads = threads_ != 0 ? threads_
                                     : std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    workers_ = std::max(1u, threads);
    return 0;
  }

  bool IsSolid() const { return solid_; }
  uint64_t RecordPosition() const { return record_pos_; }

  int Next(PACKEDFILEHEADER* header) {
    if (finished_) return final_code_;
    if (in_record_) {
      if (int rc = SkipRecordRest(); rc < 0) return finish(rc);
      in_record_ = false;
    }
    const uint64_t left = stream_size_ - pos_;
    if (left < 4) return finish(laterBlockError(PAYLOAD_CUT));
    record_pos_ = pos_;
    unsigned char bytes[kRecordHeaderSize];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kRecordHeaderSize));
    if (int rc = Gather(bytes, want); rc < 0) return finish(rc);
    const uint32_t kind = load32le(bytes);
    if (!package_internal::knownRecordKind(kind, solid_)) return finish(PAYLOAD_BAD_KIND);
    if (!decodeRecordHeader(bytes, want, header)) return finish(laterBlockError(PAYLOAD_CUT));
    if (kind == kRecordEnd) return finish(laterBlockError(0));
    record_raw_ = solid_ || kind == kRecordStored;
    if (record_raw_ && header->storedSize != header->contentSize) return finish(PAYLOAD_BAD_SIZES);
    if (header->storedSize > left - kRecordHeaderSize) return finish(laterBlockError(PAYLOAD_CUT));
    in_record_ = true;
    data_left_ = header->storedSize;
    if (!record_raw_) {
      uint64_t capacity = std::min<uint64_t>(header->contentSize, maxInflatedSize(header->storedSize));
      capacity = std::min<uint64_t>(capacity + kInflateSlack, INT_MAX - 1);
      // The raw bytes are read by the inflater itself; the piece source
      // only has to skip them afterwards.
      int64_t at = raw_next_ - static_cast<int64_t>(cur_left_);
      record_failed_ = false;
      record_done_ = false;
      // A record of a few MiB (a front-end program) is inflated in one
      // call, which is several times faster than zlib's streaming inflate.
      whole_ = header->storedSize <= whole_limit_ && capacity <= whole_limit_;
      if (whole_) {
        whole_at_ = at;
        whole_stored_ = header->storedSize;
        whole_capacity_ = static_cast<size_t>(capacity);
      } else if (!file_inflater_.Start(fd_, at, header->storedSize, capacity)) {
        return finish(PAYLOAD_READ);
      }
    }
    return 1;
  }

  int Read(const unsigned char** data, size_t* size) {
    if (finished_) return final_code_ < 0 ? final_code_ : 0;
    if (!in_record_) return 0;
    if (!record_raw_) {
      if (record_failed_) return -1;
      if (record_done_) return 0;
      if (whole_) return ReadWhole(data, size);
      const int rc = file_inflater_.Next(data, size);
      if (rc == -1) record_failed_ = true;
      if (rc == 0) record_done_ = true;
      if (rc < -1) return finish(rc);
      return rc;
    }
    if (data_left_ == 0) return 0;
    if (int rc = Fill(); rc <= 0) return finish(rc < 0 ? rc : PAYLOAD_CUT);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(cur_left_, data_left_));
    *data = cur_;
    *size = n;
    Advance(n);
    data_left_ -= n;
    return 1;
  }

 private:
  int fail(int code) {
    Close();
    return code;
  }

  // The current record's zlib stream inflated in one piece, with the
  // outcome of the streaming inflate (zlib's own for a stream libdeflate
  // refuses).
  int ReadWhole(const unsigned char** data, size_t* size) {
    if (whole_in_size_ < whole_stored_ + 1) {
      whole_in_.reset(new unsigned char[whole_stored_ + 1]);
      whole_in_size_ = whole_stored_ + 1;
    }
    if (whole_out_size_ < whole_capacity_ + 1) {
      whole_out_.reset(new unsigned char[whole_capacity_ + 1]);
      whole_out_size_ = whole_capacity_ + 1;
    }
    if (!readAt(fd_, whole_in_.get(), whole_stored_, whole_at_)) return finish(PAYLOAD_READ);
    unsigned long produced = static_cast<unsigned long>(whole_capacity_);
    if (InflateWhole(whole_out_.get(), &produced, whole_in_.get(), whole_stored_) != Z_OK) {
      record_failed_ = true;
      return -1;
    }
    record_done_ = true;
    if (produced == 0) return 0;
    *data = whole_out_.get();
    *size = produced;
    return 1;
  }
  int finish(int code) {
    finished_ = true;
    final_code_ = code;
    return code;
  }

  // The walk ends here (at the end record, or at a record found cut by the
  // declared sizes) with result. In a solid stream a later block that
  // does not inflate is the damage a reader of the whole container names
  // first, so the blocks left are inflated to look for it.
  int laterBlockError(int result) {
    while (solid_) {
      const int rc = Fill();
      if (rc < 0) return rc;
      if (rc == 0) break;
      Advance(cur_left_);
    }
    return result;
  }

  void Advance(size_t n) {
    cur_ += n;
    cur_left_ -= n;
    pos_ += n;
  }

  // Copies n bytes of the stream into out.
  int Gather(unsigned char* out, size_t n) {
    while (n > 0) {
      // A header may lie across two or more pieces or blocks, which is why it is copied together
      // instead of being read in place.
      if (int rc = Fill(); rc <= 0) return rc < 0 ? rc : PAYLOAD_CUT;
      const size_t take = std::min(n, cur_left_);
      std::memcpy(out, cur_, take);
      out += take;
      n -= take;
      Advance(take);
    }
    return 0;
  }

  // With a container, skipped blocks are still inflated, so a damaged one is reported even if
  // nobody reads its records. Without one, the bytes past the current piece are jumped over: with
  // 3000000 left and 1000000 in the piece, raw_next_ moves on by 2000000. Next has already checked
  // that the record fits the stream.
  int SkipRecordRest() {
    if (!solid_ && data_left_ > cur_left_) {
      // Raw bytes the inflater already read itself: jump over them.
      const uint64_t beyond = data_left_ - cur_left_;
      pos_ += data_left_;
      cur_left_ = 0;
      raw_next_ += static_cast<int64_t>(beyond);
      raw_left_ -= static_cast<int64_t>(beyond);
      data_left_ = 0;
      return 0;
    }
    while (data_left_ > 0) {
      if (int rc = Fill(); rc <= 0) return rc < 0 ? rc : PAYLOAD_CUT;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(cur_left_, data_left_));
      Advance(take);
      data_left_ -= take;
    }
    return 0;
  }

  // Makes the current piece non-empty: 1, 0 at the end of the stream, or
  // a fault code.
  int Fill() {
    while (cur_left_ == 0) {
      const int rc = solid_ ? NextBlockPiece() : NextRawPiece();
      if (rc <= 0) return rc;
    }
    return 1;
  }

  // Overwrites raw_buf_, so it may run only when the current piece is used up, as Fill ensures.
  int NextRawPiece() {
    if (raw_left_ == 0) return 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(raw_left_, kPieceBytes));
    if (!readAt(fd_, raw_buf_.get(), want, raw_next_)) return PAYLOAD_READ;
    raw_next_ += static_cast<int64_t>(want);
    raw_left_ -= static_cast<int64_t>(want);
    cur_ = raw_buf_.get();
    cur_left_ = want;
    return 1;
  }

  // Half the window is the limit, so any two blocks that pass fit into it together. With the
  // default 24 MiB, a block is large when its compressed and inflated sizes add up to more than 12
  // MiB.
  bool IsLarge(const SolidBlock& b) const {
    return static_cast<uint64_t>(b.in_size + b.out_size) > window_ / 2;
  }

  void SubmitMore() {
    if (next_submit_ < next_deliver_) next_submit_ = next_deliver_;
    while (next_submit_ < order_.size() && inflight_.size() < workers_) {
      const SolidBlock b = order_[next_submit_];
      if (IsLarge(b)) break;
      const size_t bytes = static_cast<size_t>(b.in_size + b.out_size);
      if (!inflight_.empty() && inflight_bytes_ + bytes > window_) break;
      BlockJob job;
      job.out.reset(new (std::nothrow) unsigned char[static_cast<size_t>(b.out_size) + 1]);
      if (!job.out) break;  // try again once memory was freed
      unsigned char* out = job.out.get();
      const int fd = fd_;
      const int64_t at = container_at_;
      const SolidCodec codec = codec_;
      auto work = [codec, fd, at, b, out]() { return inflateWholeBlock(codec, fd, at, b, out); };
      try {
        job.result = std::async(std::launch::async, work);
      } catch (const std::system_error&) {
        job.result = std::async(std::launch::deferred, work);  // no thread: run when needed
      }
      job.bytes = bytes;
      inflight_bytes_ += bytes;
      inflight_.push_back(std::move(job));
      ++next_submit_;
    }
  }

  int NextBlockPiece() {
    current_.reset();
    for (;;) {
      if (large_active_) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        const int rc = large_.Next(&data, &size);
        if (rc == 1) {
          cur_ = data;
          cur_left_ = size;
          return 1;
        }
        large_active_ = false;
        if (rc < -1) return rc;
        if (rc == -1 || large_.Produced() != static_cast<uint64_t>(order_[next_deliver_].out_size))
          return SOLID_BAD_BLOCK;
        ++next_deliver_;
        continue;
      }
      if (next_deliver_ >= order_.size()) return 0;
      const SolidBlock& b = order_[next_deliver_];
      if (IsLarge(b)) {
        // Blocks in front of it were all delivered; nothing is in flight.
        if (!large_.Start(codec_, fd_, container_at_ + b.in_offset, b.in_size,
                          static_cast<uint64_t>(b.out_size)))
          return SOLID_NO_MEMORY;
        large_active_ = true;
        continue;
      }
      SubmitMore();
      if (inflight_.empty()) return SOLID_NO_MEMORY;
      BlockJob job = std::move(inflight_.front());
      inflight_.pop_front();
      const int rc = job.result.get();
      inflight_bytes_ -= job.bytes;
      if (rc != 0) return rc;
      current_ = std::move(job.out);
      ++next_deliver_;
      SubmitMore();
      if (b.out_size == 0) continue;
      cur_ = current_.get();
      cur_left_ = static_cast<size_t>(b.out_size);
      return 1;
    }
  }

  // A container whose table shows a block that cannot be read: the code
  // a decoder working block by block in table order gives, found without
  // keeping any output.
  int CodeOfDoomedContainer(const SolidPlan& plan) {
    BlockInflater inflater;
    for (size_t k = 0; k < plan.first_bad; ++k) {
      const SolidBlock& b = plan.blocks[k];
      if (!inflater.Start(plan.kind.codec, fd_, container_at_ + b.in_offset, b.in_size,
                          static_cast<uint64_t>(b.out_size)))
        return SOLID_NO_MEMORY;
      const unsigned char* data = nullptr;
      size_t size = 0;
      int rc;
      while ((rc = inflater.Next(&data, &size)) == 1) {
      }
      if (rc < -1) return rc;
      if (rc == -1 || inflater.Produced() != static_cast<uint64_t>(b.out_size))
        return SOLID_BAD_BLOCK;
    }
    return plan.first_bad_code;
  }

  int fd_ = -1;
  bool solid_ = false;
  int64_t container_at_ = 0;
  uint64_t stream_size_ = 0;
  uint64_t pos_ = 0;
  uint64_t record_pos_ = 0;
  bool finished_ = true;
  int final_code_ = PAYLOAD_READ;

  // current piece
  const unsigned char* cur_ = nullptr;
  size_t cur_left_ = 0;

  // record state
  bool in_record_ = false;
  bool record_raw_ = false;  // its data bytes are its contents
  uint64_t data_left_ = 0;
  bool record_failed_ = false;
  bool record_done_ = false;
  StreamInflater file_inflater_;
  bool whole_ = false;  // the record is inflated in one call
  int64_t whole_at_ = 0;
  size_t whole_stored_ = 0;
  size_t whole_capacity_ = 0;
  std::unique_ptr<unsigned char[]> whole_in_;
  std::unique_ptr<unsigned char[]> whole_out_;
  size_t whole_in_size_ = 0;
  size_t whole_out_size_ = 0;

  // raw payload
  std::unique_ptr<unsigned char[]> raw_buf_;
  // File offset behind the bytes already in raw_buf_, not the position of the walk, which lies
  // cur_left_ bytes earlier.
  int64_t raw_next_ = 0;
  int64_t raw_left_ = 0;

  // solid container
  std::vector<SolidBlock> order_;
  size_t next_submit_ = 0;
  size_t next_deliver_ = 0;
  std::deque<BlockJob> inflight_;
  size_t inflight_bytes_ = 0;
  std::unique_ptr<unsigned char[]> current_;
  SolidCodec codec_ = SolidCodec::kZlib;
  bool large_active_ = false;
  BlockInflater large_;
  size_t window_ = kDefaultWindow;
  uint64_t whole_limit_ = kDefaultWindow / 4;
  unsigned threads_ = 0;
  unsigned workers_ = 1;
};

int PayloadStream::InflateWhole(unsigned char* dest, unsigned long* size,
                                const unsigned char* source, unsigned long source_size) {
#if TOLVA_HAVE_LIBDEFLATE
  if (libdeflate_decompressor* d = libdeflate_alloc_decompressor()) {
    size_t got = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress(d, source, source_size, dest, *size, &got);
    libdeflate_free_decompressor(d);
    // *size is changed only on success, so after a refusal zlib still gets the caller's capacity
    // and starts over at the beginning of dest.
    if (rc == LIBDEFLATE_SUCCESS) {
      *size = static_cast<unsigned long>(got);
      return Z_OK;
    }
  }
#endif
  return inflateZlibBuffer(dest, size, source, source_size);
}

PayloadStream::PayloadStream() : impl_(new Impl()) {}
PayloadStream::~PayloadStream() = default;

int PayloadStream::Open(const char* path, int payloadOffset) {
  try {
    return impl_->Open(path, payloadOffset);
  } catch (const std::bad_alloc&) {
    // Open may have stopped halfway with the file open, so everything is released before the code
    // is returned.
    impl_->Close();
    return SOLID_NO_MEMORY;
  }
}

int PayloadStream::OpenRange(int fd, int64_t payloadOffset, int64_t end) {
  impl_->Close();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return PAYLOAD_OPEN;
  if (end < 0 || end > st.st_size) return PAYLOAD_SEEK;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return PAYLOAD_OPEN;
  try {
    return impl_->OpenRange(own, payloadOffset, end);
  } catch (const std::bad_alloc&) {
    impl_->Close();
    return SOLID_NO_MEMORY;
  }
}

bool PayloadStream::IsSolid() const { return impl_->IsSolid(); }

uint64_t PayloadStream::RecordPosition() const { return impl_->RecordPosition(); }

int PayloadStream::InflateBlock(SolidCodec codec, int fd, int64_t container_at,
                                const SolidBlock& b, unsigned char* out) {
  return inflateWholeBlock(codec, fd, container_at, b, out);
}

int PayloadStream::Next(PACKEDFILEHEADER* header) {
  try {
    return impl_->Next(header);
  } catch (const std::bad_alloc&) {
    return SOLID_NO_MEMORY;
  }
}

int PayloadStream::Read(const unsigned char** data, size_t* size) {
  try {
    return impl_->Read(data, size);
  } catch (const std::bad_alloc&) {
    return SOLID_NO_MEMORY;
  }
}

void PayloadStream::Close() { impl_->Close(); }

void PayloadStream::SetWindow(size_t bytes, unsigned threads) { impl_->SetWindow(bytes, threads); }
