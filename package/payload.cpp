// Payload loading and the packed-file table. The payload is read with one
// read into one buffer; a solid container is inflated into a second one
// and the first is dropped. The record walk then checks every record
// against the bytes really present, so that later fetches can trust the
// table without checking again.
#include "payload.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "package_file.h"
#include "package_internal.h"
#include "pstream.h"
#include "solid_container.h"

namespace {

using package_internal::load32le;
using package_internal::store32le;


// Copies a fixed text field and makes sure it ends inside the field.
void copyField(char* dest, const unsigned char* src, size_t capacity) {
  std::memcpy(dest, src, capacity);
  dest[capacity - 1] = '\0';
}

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

// Upper bound of what n bytes of zlib stream can inflate to (a deflate
// match of 258 bytes costs at least two bits), generous on purpose.
uint64_t maxInflatedSize(uint64_t compressed) { return compressed * 1040 + 1024; }

constexpr uint32_t kInflateSlack = 1024;

}  // namespace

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
  positions_.clear();
  stream_.reset();
  stream_size_ = 0;
  solid_ = false;
}

int PayloadArchive::Load(const char* path, int payloadOffset) {
  Release();
  if (path == nullptr) return PAYLOAD_OPEN;
  PFileStream file;
  if (file.Open(path, PFileStream::kAccessRead, 0, 0) != 0) return PAYLOAD_OPEN;
  const int64_t size = file.Size();
  if (size < 0) return PAYLOAD_OPEN;
  if (payloadOffset < 0 || payloadOffset > size || file.Seek(payloadOffset) != 0)
    return PAYLOAD_SEEK;
  const int64_t want = size - payloadOffset;
  // Only a wide container can point beyond 2 GiB; look before reading.
  if (want > INT_MAX) {
    unsigned char head[kPayloadHeaderSize + kSolidHeaderSize];
    int got = 0;
    if (file.Read(head, sizeof head, got) != 0 || got != static_cast<int>(sizeof head))
      return PAYLOAD_READ;
    SolidKind kind;
    if (!solidKindOf(head + kPayloadHeaderSize, kSolidHeaderSize, &kind) || !kind.wide)
      return PAYLOAD_READ;
    if (file.Seek(payloadOffset) != 0) return PAYLOAD_SEEK;
  }

  // Not enough memory is told apart from a damaged package.
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[static_cast<size_t>(want)]);
  if (!raw) return SOLID_NO_MEMORY;
  for (int64_t done = 0; done < want;) {
    const int piece = static_cast<int>(std::min<int64_t>(want - done, 1 << 30));
    int got = 0;
    if (file.Read(raw.get() + done, piece, got) != 0 || got != piece) return PAYLOAD_READ;
    done += piece;
  }
  file.Close();
  return Adopt(std::move(raw), static_cast<size_t>(want));
}

int PayloadArchive::LoadMemory(const unsigned char* bytes, size_t size) {
  Release();
  if (size > static_cast<size_t>(INT_MAX)) {
    SolidKind kind;
    if (size < static_cast<size_t>(kPayloadHeaderSize) ||
        !solidKindOf(bytes + kPayloadHeaderSize, size - kPayloadHeaderSize, &kind) || !kind.wide)
      return PAYLOAD_READ;
  }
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
      if (kind != kRecordFile && kind != kRecordEnd) return PAYLOAD_BAD_KIND;
      PACKEDFILEHEADER header;
      if (!decodeRecordHeader(base + offset, left, &header)) return PAYLOAD_CUT;
      if (kind == kRecordEnd) break;
      if (solid_ && header.storedSize != header.contentSize) return PAYLOAD_BAD_SIZES;
      if (header.storedSize > left - kRecordHeaderSize) return PAYLOAD_CUT;
      if (pass == 0) {
        if (count == INT_MAX) return PAYLOAD_CUT;
        ++count;
      } else {
        // The table's u32 position holds the low half beyond 4 GiB (a
        // wide container); fetches use the full offset.
        files_.Add(makeEntry(static_cast<uint32_t>(offset), header));
        positions_.push_back(offset);
      }
      offset += kRecordHeaderSize + header.storedSize;
    }
  }
  return 0;
}

int PayloadArchive::FindAlias(const char* alias) const {
  if (alias == nullptr) return -1;
  if (!aliasIndexed_) {
    aliasIndex_.reserve(static_cast<size_t>(files_.Count()));
    for (int i = 0; i < files_.Count(); ++i) {
      const char* a = files_[i].alias;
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
  if (e == nullptr || !stream_) return -1;
  // The walk guaranteed that header and data lie inside the stream.
  const unsigned char* src = stream_.get() + positions_[static_cast<size_t>(index)] + kRecordHeaderSize;

  TUtils::PtrArray<unsigned char> fresh;
  int produced_size = 0;
  try {
    if (solid_) {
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
