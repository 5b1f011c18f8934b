// Payload loading and the packed-file table. From a file, the record
// stream is walked once through PayloadStream (which checks every record
// as the stream reaches it) and only the table is kept; fetches read the
// file again. From memory, the payload is held whole, a solid container
// inflated into a second buffer, and the walk checks every record against
// the bytes really present. Either way later fetches trust the table.
#include "payload.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "package_file.h"
#include "package_internal.h"
#include "payload_stream.h"
#include "pstream.h"
#include "solid_container.h"

namespace {

using package_internal::load32le;
using package_internal::store32le;


// Copies a fixed text field and makes sure it ends inside the field.
void copyField(char* dest, const unsigned char* src, size_t capacity) {
  // The whole field is copied, so src must have capacity bytes readable. A text that fills the
  // field loses its last byte to the terminator.
  std::memcpy(dest, src, capacity);
  dest[capacity - 1] = '\0';
}

// position counts from the start of the stream buffer, not of the package file. The texts are
// copied as they are and rely on decodeRecordHeader having terminated them.
COMPFILEINFO makeEntry(uint32_t position, const PACKEDFILEHEADER& h) {
  COMPFILEINFO e;
  e.position = position;
  e.kind = h.kind;
  e.contentSize = h.contentSize;
  e.storedSize = h.storedSize;
  e.reserved = h.reserved;
  std::memcpy(e.md5, h.md5, sizeof e.md5);
  std::memcpy(e.fileName, h.fileName, sizeof e.fileName);
  std::memcpy(e.alias, h.alias, sizeof e.alias);
  return e;
}

using package_internal::kInflateSlack;
using package_internal::knownRecordKind;
using package_internal::maxInflatedSize;
using package_internal::readAt;

static_assert(knownRecordKind(kRecordFile, true) && knownRecordKind(kRecordEnd, true) &&
                  knownRecordKind(kRecordStored, false) && !knownRecordKind(kRecordStored, true),
              "one list of record kinds");

constexpr size_t kDefaultWindow = 48u << 20;
constexpr unsigned kMaxThreads = 8;
// Inflating needs little stack; the default 8 MiB per thread would count
// against an address-space limit for nothing.
constexpr size_t kWorkerStack = 256u << 10;

// An inflated block's bytes, mapped on their own: given back to the
// system the moment the block leaves the cache, whatever the allocator's
// thresholds have grown to.
class MappedBytes {
 public:
  MappedBytes() = default;
  explicit MappedBytes(size_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) data_ = static_cast<unsigned char*>(p);
  }
  ~MappedBytes() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  unsigned char* get() const { return data_; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

// The open package of a file-backed archive, and for a solid container
// the cache of inflated blocks with the workers that fill it ahead of the
// reader. Only the engine's thread calls in; workers touch nothing but
// their own block and, under mu_, its state.
class PayloadArchive::FileSource {
 public:
  FileSource(int fd, size_t window, unsigned threads) : fd_(fd), window_(window) {
    if (threads == 0) threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    threads_ = threads;
  }

  ~FileSource() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      done_cv_.wait(lock, [this] { return pending_ == 0; });
      stop_ = true;
    }
    jobs_cv_.notify_all();
    for (pthread_t t : workers_) pthread_join(t, nullptr);
    if (fd_ >= 0) ::close(fd_);
  }

  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int fd() const { return fd_; }

  void SetSolid(int64_t container_at, std::vector<SolidBlock> blocks, SolidCodec codec) {
    container_at_ = container_at;
    codec_ = codec;
    blocks_ = std::move(blocks);
    std::sort(blocks_.begin(), blocks_.end(),
              [](const SolidBlock& a, const SolidBlock& b) { return a.out_offset < b.out_offset; });
    slots_.resize(blocks_.size());
  }

  // The block holding stream offset at (the blocks tile the stream).
  size_t BlockAt(uint64_t at) const {
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), at,
                               [](uint64_t v, const SolidBlock& b) {
                                 return v < static_cast<uint64_t>(b.out_offset);
                               });
    return static_cast<size_t>(it - blocks_.begin()) - 1;
  }
  const SolidBlock& block(size_t k) const { return blocks_[k]; }
  size_t blockCount() const { return blocks_.size(); }

  // The blocks the coming fetches will need, in the order they need them.
  void SetPlan(std::vector<size_t> seq) {
    seq_ = std::move(seq);
    cursor_ = 0;
  }

  // A record starting in block k is about to be read: the direction of
  // reading follows the records (templates may list files in the reverse
  // of the stream's order), not the blocks of one record.
  void NoteRecordStart(size_t k) {
    if (last_ != kNone && k != last_) forward_ = k > last_;
    last_ = k;
  }

  // Block k inflated: its bytes (valid until the next call), or null with
  // *rc set. Blocks after it are started on the workers.
  const unsigned char* Block(size_t k, int* rc) {
    if (slots_[k] == nullptr && !Submit(k, k, true)) {
      *rc = SOLID_NO_MEMORY;
      return nullptr;
    }
    Slot* slot = slots_[k].get();
    FollowPlan(k);
    ReadAhead(k);
    {
      std::unique_lock<std::mutex> lock(mu_);
      done_cv_.wait(lock, [slot] { return slot->done; });
    }
    if (slot->rc != 0) {
      *rc = slot->rc;
      cached_ -= static_cast<size_t>(blocks_[k].out_size);
      slots_[k].reset();
      return nullptr;
    }
    slot->used = ++clock_;
    return slot->out.get();
  }

 private:
  struct Slot {
    explicit Slot(size_t size) : out(size) {}
    MappedBytes out;
    bool done = false;  // under mu_
    int rc = 0;
    uint64_t used = 0;
  };

  // Starts inflating block k. A block the reader waits for is taken even
  // beyond the window, making room from any block but itself; one read
  // ahead of the reader's block reader_at only when room can be made from
  // the blocks behind the reader.
  bool Submit(size_t k, size_t reader_at, bool needed) {
    const size_t bytes = static_cast<size_t>(blocks_[k].out_size);
    while (cached_ + bytes > window_ && EvictOne(reader_at, k, !needed)) {
    }
    if (!needed && cached_ + bytes > window_) return false;
    std::unique_ptr<Slot> slot(new (std::nothrow) Slot(bytes));
    if (!slot || !slot->out.ok()) return false;
    Slot* s = slot.get();
    slots_[k] = std::move(slot);
    cached_ += bytes;
    const SolidBlock b = blocks_[k];
    auto job = [this, s, b] {
      const int rc = PayloadStream::InflateBlock(codec_, fd_, container_at_, b, s->out.get());
      std::lock_guard<std::mutex> lock(mu_);
      s->rc = rc;
      s->done = true;
      --pending_;
      done_cv_.notify_all();
    };
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++pending_;
    }
    if (!StartWorkers()) {
      job();  // no thread to be had: inflate here
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(job));
    }
    jobs_cv_.notify_one();
    return true;
  }

  // Moves the plan's cursor to the reader's block k when it lies a little
  // ahead; a reader that strays from the plan reads ahead by direction.
  void FollowPlan(size_t k) {
    if (seq_.empty()) return;
    if (cursor_ < seq_.size() && seq_[cursor_] == k) return;
    const size_t end = std::min(seq_.size(), cursor_ + kPlanReach);
    for (size_t p = cursor_; p < end; ++p) {
      if (seq_[p] == k) {
        cursor_ = p;
        on_plan_ = true;
        return;
      }
    }
    on_plan_ = false;
  }

  // Whether the plan needs block j soon.
  bool Upcoming(size_t j) const {
    const size_t end = std::min(seq_.size(), cursor_ + kPlanReach);
    for (size_t p = cursor_; p < end; ++p)
      if (seq_[p] == j) return true;
    return false;
  }

  bool Planned() const { return on_plan_ && !seq_.empty(); }

  void ReadAhead(size_t k) {
    const size_t reach = 2 * static_cast<size_t>(threads_);
    size_t started = 0;
    for (size_t step = 1; started < reach; ++step) {
      size_t j;
      if (Planned()) {
        if (cursor_ + step >= seq_.size() || step > kPlanReach) return;
        j = seq_[cursor_ + step];
      } else {
        if (forward_ ? k + step >= blocks_.size() : step > k) return;
        if (step > reach) return;
        j = forward_ ? k + step : k - step;
      }
      if (slots_[j] != nullptr) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (pending_ >= threads_) return;
      }
      if (!StartWorkers() || !Submit(j, k, false)) return;
      ++started;
    }
  }

  // Drops an inflated block other than reader_at and k: one behind the
  // reader (in its direction) first, the least recently used among equals; only one behind
  // when behind_only. False when there is none to drop.
  bool EvictOne(size_t reader_at, size_t k, bool behind_only) {
    size_t victim = slots_.size();
    bool victim_behind = false;
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t j = 0; j < slots_.size(); ++j) {
      Slot* s = slots_[j].get();
      if (s == nullptr || j == reader_at || j == k || !s->done) continue;
      const bool behind = Planned() ? !Upcoming(j) : forward_ ? j < reader_at : j > reader_at;
      if (behind_only && !behind) continue;
      if (victim == slots_.size() || (behind && !victim_behind) ||
          (behind == victim_behind && s->used < slots_[victim]->used)) {
        victim = j;
        victim_behind = behind;
      }
    }
    if (victim == slots_.size()) return false;
    cached_ -= static_cast<size_t>(blocks_[victim].out_size);
    slots_[victim].reset();
    return true;
  }

  // The worker threads, made on first need; false when none could be.
  bool StartWorkers() {
    if (!workers_.empty() || workers_failed_) return !workers_.empty();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    for (unsigned i = 0; i < threads_; ++i) {
      pthread_t t;
      if (pthread_create(&t, &attr, &FileSource::WorkerMain, this) != 0) break;
      workers_.push_back(t);
    }
    pthread_attr_destroy(&attr);
    if (workers_.empty()) workers_failed_ = true;
    return !workers_.empty();
  }

  static void* WorkerMain(void* self) {
    auto* source = static_cast<FileSource*>(self);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(source->mu_);
        source->jobs_cv_.wait(lock, [source] { return source->stop_ || !source->jobs_.empty(); });
        if (source->jobs_.empty()) return nullptr;
        job = std::move(source->jobs_.front());
        source->jobs_.pop_front();
      }
      job();
    }
  }

  int fd_;
  size_t window_;
  unsigned threads_ = 1;
  int64_t container_at_ = 0;
  SolidCodec codec_ = SolidCodec::kZlib;
  std::vector<SolidBlock> blocks_;
  std::vector<std::unique_ptr<Slot>> slots_;
  size_t cached_ = 0;  // bytes of the blocks in slots_
  uint64_t clock_ = 0;

  std::mutex mu_;
  std::condition_variable done_cv_;
  std::condition_variable jobs_cv_;
  std::deque<std::function<void()>> jobs_;
  unsigned pending_ = 0;
  bool stop_ = false;
  std::vector<pthread_t> workers_;
  bool workers_failed_ = false;
  static constexpr size_t kNone = ~size_t(0);
  static constexpr size_t kPlanReach = 64;
  std::vector<size_t> seq_;  // the plan: blocks in the order of need
  size_t cursor_ = 0;
  bool on_plan_ = true;
  size_t last_ = kNone;  // the block the last record started in
  bool forward_ = true;
};

// Checks only that a whole header is present; judging the kind and the sizes is left to
// WalkRecords. On failure the header is untouched.
bool decodeRecordHeader(const unsigned char* bytes, size_t available, PACKEDFILEHEADER* header) {
  if (bytes == nullptr || header == nullptr || available < static_cast<size_t>(kRecordHeaderSize))
    return false;
  header->kind = load32le(bytes);
  header->contentSize = load32le(bytes + 4);
  header->storedSize = load32le(bytes + 8);
  header->reserved = load32le(bytes + 12);
  std::memcpy(header->md5, bytes + 16, sizeof header->md5);
  copyField(header->fileName, bytes + 32, kRecordFileNameSize);
  copyField(header->alias, bytes + 32 + kRecordFileNameSize, kRecordAliasSize);
  return true;
}

// Clearing the buffer first zeroes everything behind each text, so equal headers encode to equal
// bytes. The copy stops one byte short of the field, which keeps a terminator even for an overlong
// name.
void encodeRecordHeader(const PACKEDFILEHEADER& header, unsigned char out[kRecordHeaderSize]) {
  std::memset(out, 0, kRecordHeaderSize);
  store32le(out, header.kind);
  store32le(out + 4, header.contentSize);
  store32le(out + 8, header.storedSize);
  store32le(out + 12, header.reserved);
  std::memcpy(out + 16, header.md5, sizeof header.md5);
  std::memcpy(out + 32, header.fileName, strnlen(header.fileName, kRecordFileNameSize - 1));
  std::memcpy(out + 32 + kRecordFileNameSize, header.alias,
              strnlen(header.alias, kRecordAliasSize - 1));
}

PayloadArchive::PayloadArchive() = default;
PayloadArchive::~PayloadArchive() = default;

void PayloadArchive::Release() {
  aliasIndex_.clear();
  aliasIndexed_ = false;
  files_ = PList<COMPFILEINFO>(5);
  stream_.reset();
  stream_size_ = 0;
  solid_ = false;
  file_.reset();
  positions_.clear();
  positions_.shrink_to_fit();
}

void PayloadArchive::SetWindow(size_t bytes, unsigned threads) {
  window_ = bytes;
  threads_ = threads;
}

int PayloadArchive::Load(const char* path, int payloadOffset) {
  Release();
  if (path == nullptr) return PAYLOAD_OPEN;
  try {
    return LoadFile(path, payloadOffset);
  } catch (const std::bad_alloc&) {
    Release();
    return SOLID_NO_MEMORY;
  }
}

int PayloadArchive::LoadRange(int fd, int64_t payloadOffset, int64_t end) {
  Release();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return PAYLOAD_OPEN;
  if (end < 0 || end > st.st_size) return PAYLOAD_SEEK;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return PAYLOAD_OPEN;
  try {
    return LoadFd(own, payloadOffset, end);
  } catch (const std::bad_alloc&) {
    Release();
    return SOLID_NO_MEMORY;
  }
}

int PayloadArchive::LoadFile(const char* path, int payloadOffset) {
  int64_t size = 0;
  const int fd = openPackageFile(path, &size);
  if (fd < 0) return PAYLOAD_OPEN;
  return LoadFd(fd, payloadOffset, size);
}

int PayloadArchive::LoadFd(int fd, int64_t payloadOffset, int64_t end) {
  // The archive owns fd from here; the file is opened once, so every read
  // of this load and of later fetches sees the one file that was checked.
  file_.reset(new (std::nothrow) FileSource(fd, window_ != 0 ? window_ : kDefaultWindow, threads_));
  if (!file_) {
    ::close(fd);
    return SOLID_NO_MEMORY;
  }
  // The walk: PayloadStream reports every fault Load ever reported, with
  // the same code, and keeps nothing of the data it passes over.
  PayloadStream walk;
  int rc = walk.OpenRange(fd, payloadOffset, end);
  if (rc != 0) {
    Release();
    return rc;
  }
  const bool solid = walk.IsSolid();
  PACKEDFILEHEADER header;
  while ((rc = walk.Next(&header)) == 1) {
    const uint64_t position = walk.RecordPosition() + (solid ? 0 : kPayloadHeaderSize);
    if (files_.Count() == files_.Capacity()) files_.Reserve(std::max(16, files_.Capacity() * 2));
    files_.Add(makeEntry(static_cast<uint32_t>(position), header));
    positions_.push_back(position);
  }
  walk.Close();
  if (rc != 0) {
    Release();
    return rc;
  }

  payload_at_ = payloadOffset;
  solid_ = solid;
  if (solid) {
    // The walk checked header and table; read them again for the blocks
    // (a wide table may be longer than a narrow one can be).
    const int64_t payload_size = end - payloadOffset;
    unsigned char head[kPayloadHeaderSize + kSolidHeaderSize];
    SolidKind kind;
    if (payload_size < static_cast<int64_t>(sizeof head) || !readAt(fd, head, sizeof head, payloadOffset) ||
        !solidKindOf(head + kPayloadHeaderSize, kSolidHeaderSize, &kind)) {
      Release();
      return PAYLOAD_READ;  // the file changed under us
    }
    const int64_t table_end =
        solidTableEnd(kind, package_internal::loadI32le(head + kPayloadHeaderSize + 16));
    const size_t readable = static_cast<size_t>(
        std::min<int64_t>(payload_size, kPayloadHeaderSize + table_end));
    std::vector<unsigned char> prefix(readable);
    SolidPlan plan;
    if (!readAt(fd, prefix.data(), readable, payloadOffset) ||
        planSolidContainer(prefix.data() + kPayloadHeaderSize,
                           static_cast<int64_t>(readable) - kPayloadHeaderSize,
                           payload_size - kPayloadHeaderSize, &plan) != 0) {
      Release();
      return PAYLOAD_READ;  // the file changed under us
    }
    file_->SetSolid(payloadOffset + kPayloadHeaderSize, std::move(plan.blocks), plan.kind.codec);
  }
  return 0;
}

int PayloadArchive::LoadMemory(const unsigned char* bytes, size_t size) {
  Release();
  if (size > static_cast<size_t>(INT_MAX)) {
    // Only a wide container can point beyond 2 GiB.
    SolidKind kind;
    if (size < static_cast<size_t>(kPayloadHeaderSize) ||
        !solidKindOf(bytes + kPayloadHeaderSize, size - kPayloadHeaderSize, &kind) || !kind.wide)
      return PAYLOAD_READ;
  }
  // Not enough memory is told apart from a damaged package.
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[size]);
  if (!raw) return SOLID_NO_MEMORY;
  if (size > 0) std::memcpy(raw.get(), bytes, size);
  return Adopt(std::move(raw), size);
}

int PayloadArchive::Adopt(std::unique_ptr<unsigned char[]> raw, size_t size) {
  if (int rc = checkPayloadHeader(raw.get(), size); rc != 0) return rc;

  const unsigned char* container = raw.get() + kPayloadHeaderSize;
  const size_t container_size = size - kPayloadHeaderSize;
  std::unique_ptr<SolidDecompressor> solid(getSolidDecompressor(container, container_size));
  size_t start = kPayloadHeaderSize;
  if (solid) {
    unsigned char* inflated = nullptr;
    uint64_t inflated_size = 0;
    const int rc = decompressSolidContainer(container, container_size, &inflated, &inflated_size);
    if (rc != 0) return rc;
    raw.reset(inflated);
    size = static_cast<size_t>(inflated_size);
    solid_ = true;
    start = 0;
  }
  stream_ = std::move(raw);
  stream_size_ = size;
  const int rc = WalkRecords(start);
  if (rc != 0) Release();
  return rc;
}

int PayloadArchive::WalkRecords(size_t start) {
  // Two passes: the first checks every record and counts them, so the
  // table is allocated once; growing it five entries at a time would
  // take time quadratic in a hostile record count.
  const unsigned char* base = stream_.get();
  int count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      files_ = PList<COMPFILEINFO>(std::max(count, 5));
      positions_.clear();
      positions_.reserve(static_cast<size_t>(count));
    }
    size_t offset = start;
    for (;;) {
      const size_t left = stream_size_ - offset;
      if (left < 4) return PAYLOAD_CUT;
      const uint32_t kind = load32le(base + offset);
      if (!knownRecordKind(kind, solid_)) return PAYLOAD_BAD_KIND;
      PACKEDFILEHEADER header;
      if (!decodeRecordHeader(base + offset, left, &header)) return PAYLOAD_CUT;
      if (kind == kRecordEnd) break;
      if ((solid_ || kind == kRecordStored) && header.storedSize != header.contentSize)
        return PAYLOAD_BAD_SIZES;
      if (header.storedSize > left - kRecordHeaderSize) return PAYLOAD_CUT;
      if (pass == 0) {
        if (count == INT_MAX) return PAYLOAD_CUT;
        ++count;
      } else {
        // Beyond 4 GiB (a wide container) the table's u32 position holds
        // the low half; fetches use the full offset.
        files_.Add(makeEntry(static_cast<uint32_t>(offset), header));
        positions_.push_back(offset);
      }
      offset += kRecordHeaderSize + header.storedSize;
    }
  }
  return 0;
}

// The first lookup builds the index, so a const call still writes to the object; later lookups
// reuse it until Release.
int PayloadArchive::FindAlias(const char* alias) const {
  if (alias == nullptr) return -1;
  if (!aliasIndexed_) {
    aliasIndex_.reserve(static_cast<size_t>(files_.Count()));
    for (int i = 0; i < files_.Count(); ++i) {
      const char* a = files_[i].alias;
      // The key points into the table entry and copies nothing. If entries 2 and 3 share the alias
      // "binary", the lookup gives 3.
      aliasIndex_[std::string_view(a, strnlen(a, sizeof files_[i].alias))] = i;  // last wins
    }
    aliasIndexed_ = true;
  }
  auto found = aliasIndex_.find(std::string_view(alias));
  return found != aliasIndex_.end() ? found->second : -1;
}

int PayloadArchive::Fetch(int index, int& size, TUtils::PtrArray<unsigned char>& data,
                          unsigned char* md5) const {
  size = 0;
  const COMPFILEINFO* e = files_.At(index);
  if (e == nullptr) return -1;
  // The int interface cannot hand out 2 GiB or more (a record that large
  // exists only in a wide container); such a file is read as a stream.
  const bool raw = solid_ || e->kind == kRecordStored;
  if (raw && e->contentSize >= static_cast<uint32_t>(INT_MAX)) return -1;
  if (file_) return FetchFromFile(index, size, data, md5);
  if (!stream_) return -1;
  // The walk guaranteed that header and data lie inside the stream.
  const unsigned char* src = stream_.get() + positions_[static_cast<size_t>(index)] + kRecordHeaderSize;

  TUtils::PtrArray<unsigned char> fresh;
  int produced_size = 0;
  try {
    if (raw) {
      produced_size = static_cast<int>(e->contentSize);
      unsigned char* buf = fresh.allocArray(produced_size + 1);
      if (produced_size > 0) std::memcpy(buf, src, static_cast<size_t>(produced_size));
      buf[produced_size] = 0;
    } else {
      // Room for contentSize plus the accepted slack, but never more than
      // the stored bytes could inflate to: a lying contentSize must not
      // buy a huge allocation.
      uint64_t capacity = std::min<uint64_t>(e->contentSize, maxInflatedSize(e->storedSize));
      capacity = std::min<uint64_t>(capacity + kInflateSlack, INT_MAX - 1);
      unsigned char* buf = fresh.allocArray(static_cast<int>(capacity) + 1);
      uLongf produced = static_cast<uLongf>(capacity);
      if (::uncompress(buf, &produced, src, e->storedSize) != Z_OK) return -1;
      produced_size = static_cast<int>(produced);
      buf[produced_size] = 0;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  fresh.setCount(produced_size + 1);
  data = std::move(fresh);
  size = produced_size;
  if (md5 != nullptr) std::memcpy(md5, e->md5, sizeof e->md5);
  return 0;
}

int PayloadArchive::FetchFromFile(int index, int& size, TUtils::PtrArray<unsigned char>& data,
                                  unsigned char* md5) const {
  const COMPFILEINFO& e = files_[index];
  TUtils::PtrArray<unsigned char> fresh;
  int produced_size = 0;
  try {
    if (solid_) {
      produced_size = static_cast<int>(e.contentSize);
      unsigned char* buf = fresh.allocArray(produced_size + 1);
      const int rc = ReadPieces(index, [buf](const unsigned char* p, size_t n, uint64_t at) {
        std::memcpy(buf + at, p, n);
        return true;
      });
      if (rc != 0) return -1;
      buf[produced_size] = 0;
    } else if (e.kind == kRecordStored) {
      produced_size = static_cast<int>(e.contentSize);
      unsigned char* buf = fresh.allocArray(produced_size + 1);
      const int64_t at = payload_at_ + static_cast<int64_t>(positions_[static_cast<size_t>(index)]) +
                         kRecordHeaderSize;
      if (!readAt(file_->fd(), buf, e.contentSize, at)) return -1;
      buf[produced_size] = 0;
    } else {
      std::unique_ptr<unsigned char[]> packed;
      if (!ReadStored(index, &packed)) return -1;
      uint64_t capacity = std::min<uint64_t>(e.contentSize, maxInflatedSize(e.storedSize));
      capacity = std::min<uint64_t>(capacity + kInflateSlack, INT_MAX - 1);
      unsigned char* buf = fresh.allocArray(static_cast<int>(capacity) + 1);
      unsigned long produced = static_cast<unsigned long>(capacity);
      if (PayloadStream::InflateWhole(buf, &produced, packed.get(), e.storedSize) != Z_OK) return -1;
      produced_size = static_cast<int>(produced);
      buf[produced_size] = 0;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  fresh.setCount(produced_size + 1);
  data = std::move(fresh);
  size = produced_size;
  if (md5 != nullptr) std::memcpy(md5, e.md5, sizeof e.md5);
  return 0;
}

bool PayloadArchive::ReadStored(int index, std::unique_ptr<unsigned char[]>* out) const {
  const COMPFILEINFO& e = files_[index];
  out->reset(new (std::nothrow) unsigned char[static_cast<size_t>(e.storedSize) + 1]);
  if (!*out) return false;
  const int64_t at = payload_at_ + static_cast<int64_t>(positions_[static_cast<size_t>(index)]) +
                     kRecordHeaderSize;
  return readAt(file_->fd(), out->get(), e.storedSize, at);
}

void PayloadArchive::PlanReads(const std::vector<int>& indices) {
  if (!file_ || !solid_ || file_->blockCount() == 0) return;
  std::vector<size_t> seq;
  for (int index : indices) {
    const COMPFILEINFO* e = files_.At(index);
    if (e == nullptr || e->contentSize == 0) continue;
    const uint64_t at = positions_[static_cast<size_t>(index)] + kRecordHeaderSize;
    const size_t first = file_->BlockAt(at);
    const size_t last = file_->BlockAt(at + e->contentSize - 1);
    for (size_t k = first; k <= last; ++k)
      if (seq.empty() || seq.back() != k) seq.push_back(k);
  }
  file_->SetPlan(std::move(seq));
}

int PayloadArchive::ReadPieces(
    int index, const std::function<bool(const unsigned char*, size_t, uint64_t)>& take) const {
  const COMPFILEINFO* e = files_.At(index);
  if (e == nullptr || !IsLoaded()) return -1;
  if (file_ && !solid_ && e->kind == kRecordStored) {
    // Read in pieces: a stored record may be the whole product package.
    constexpr size_t kPiece = 1u << 20;
    std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPiece]);
    if (!piece) return -1;
    const int64_t at = payload_at_ + static_cast<int64_t>(positions_[static_cast<size_t>(index)]) +
                       kRecordHeaderSize;
    for (uint64_t done = 0; done < e->contentSize;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, e->contentSize - done));
      if (!readAt(file_->fd(), piece.get(), n, at + static_cast<int64_t>(done))) return -1;
      if (!take(piece.get(), n, done)) return 1;
      done += n;
    }
    return 0;
  }
  if (!file_ || !solid_) {
    // Whole: a per-file stream inflates in one piece anyway.
    int size = 0;
    TUtils::PtrArray<unsigned char> data;
    if (Fetch(index, size, data, nullptr) != 0) return -1;
    if (size == 0) return 0;
    return take(data.get(), static_cast<size_t>(size), 0) ? 0 : 1;
  }
  const uint64_t length = e->contentSize;
  uint64_t at = positions_[static_cast<size_t>(index)] + kRecordHeaderSize;
  uint64_t done = 0;
  try {
    if (length > 0) file_->NoteRecordStart(file_->BlockAt(at));
    while (done < length) {
      const size_t k = file_->BlockAt(at);
      int rc = 0;
      const unsigned char* bytes = file_->Block(k, &rc);
      if (bytes == nullptr) return -1;
      const SolidBlock& b = file_->block(k);
      const uint64_t inside = at - static_cast<uint64_t>(b.out_offset);
      const uint64_t n = std::min<uint64_t>(length - done, static_cast<uint64_t>(b.out_size) - inside);
      if (!take(bytes + inside, static_cast<size_t>(n), done)) return 1;
      done += n;
      at += n;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

// An unknown alias returns before Fetch runs, so here size keeps its old value.
int PayloadArchive::FetchAlias(const char* alias, int& size, TUtils::PtrArray<unsigned char>& data,
                               unsigned char* md5) const {
  const int index = FindAlias(alias);
  if (index < 0) return -1;
  return Fetch(index, size, data, md5);
}

const char* describePayloadError(int code) {
  switch (code) {
    case PAYLOAD_OPEN: return "the package cannot be opened";
    case PAYLOAD_SEEK: return "the payload offset lies outside the file";
    case PAYLOAD_READ: return "the package cannot be read or is cut before the payload header ends";
    case PAYLOAD_MAGIC0:
    case PAYLOAD_MAGIC1:
    case PAYLOAD_MAGIC2: return "the payload header has a wrong magic word";
    case PAYLOAD_BAD_KIND: return "a record of unknown kind";
    case PAYLOAD_CUT: return "the record stream is cut off";
    case PAYLOAD_BAD_SIZES: return "a solid record's sizes disagree";
    case -11: return "the solid container is cut before its block table ends";
    case -26: return "not enough memory to load the package";
    case -29: return "a solid block does not inflate to its size";
    default: break;
  }
  if (code <= -21 && code >= -28) return "the solid container's block table is damaged";
  return "unknown error";
}
