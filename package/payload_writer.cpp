// Package building: payload header, packed-file records, solid container,
// trailer and the patched payload offset. The layout written here is the
// one package_file.h, solid_container.h and payload.h read back.
#include "payload_writer.h"

#include <zlib.h>
#if TOLVA_HAVE_ZSTD
#define ZSTD_STATIC_LINKING_ONLY  // the compressor's memory estimate
#include <zstd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "md5.h"
#include "package_file.h"
#include "package_internal.h"
#include "payload.h"
#include "solid_container.h"
#include "tutils_string.h"

namespace {

constexpr uint32_t kFileRecordKind = 0x63270010u;
// Closes the record stream. Without it a reader reports the stream as cut off, even when each file
// record is whole.
constexpr uint32_t kEndRecordKind = 0x63270003u;

constexpr size_t kSolidHeaderBytes = kSolidHeaderSize;
constexpr size_t kSolidEntryBytes = kSolidTableEntrySize;
static_assert(kMaxSolidBlocks == kSolidMaxBlocks, "one block limit");
static_assert(kRecordHeaderBytes == kRecordHeaderSize &&
                  kRecordAliasBytes == kRecordAliasSize &&
                  kRecordFileNameBytes == kRecordFileNameSize &&
                  kPayloadHeaderBytes == kPayloadHeaderSize,
              "writer and reader share one layout");

constexpr uint64_t kTargetBlockBytes = 4u << 20;
constexpr uint64_t kTargetZstdBlockBytes = 8u << 20;
// A v2 digest leaves out this many bytes at the start of the package; the other trailer kind
// covers it from byte 0.
constexpr size_t kV2CoverageStart = kTrailerV2Skip;

// The marker is kept in its two halves, as everywhere, so that the whole
// text occurs only inside the launcher's own exportedoffset array.
constexpr const unsigned char* kMarkerHead = kExportedOffsetHead;
constexpr const char* kMarkerTail = kExportedOffsetTail;  // NUL-terminated
constexpr size_t kMarkerHeadBytes = sizeof(kExportedOffsetHead);
// Counting the NUL makes each comparison demand it too, so a longer text that merely begins like
// the tail does not match.
constexpr size_t kMarkerTailBytes = sizeof(kExportedOffsetTail);  // NUL included
constexpr size_t kMarkerBytes = kMarkerHeadBytes + kMarkerTailBytes;
static_assert(kMarkerBytes == 20, "exportedoffset is a 20-byte array");

using package_internal::load16le;
using package_internal::load32le;
using package_internal::load64le;
using package_internal::store32le;

// A null error means the caller wants no message, so functions here can report without checking
// first.
void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

void appendU32(std::vector<unsigned char>& out, uint32_t value) {
  unsigned char bytes[4];
  store32le(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void appendPayloadHeader(std::vector<unsigned char>& out) {
  unsigned char header[kPayloadHeaderSize];
  writePayloadHeader(header);
  out.insert(out.end(), header, header + kPayloadHeaderSize);
}

// Writes one 608-byte record header at the end of out. Texts were checked
// against their field sizes by AddFile, so nothing is cut here.
void appendRecordHeader(std::vector<unsigned char>& out, uint32_t kind,
                        uint32_t content_size, uint32_t stored_size,
                        const unsigned char* md5, const std::string& file_name,
                        const std::string& alias) {
  // Starts zeroed, so the end record, which passes no digest and no names, has zeros in those
  // fields rather than stray memory.
  PACKEDFILEHEADER header{};
  header.kind = kind;
  header.contentSize = content_size;
  header.storedSize = stored_size;
  if (md5 != nullptr) std::memcpy(header.md5, md5, sizeof header.md5);
  tutils_strcpy_n(header.fileName, file_name.c_str(), kRecordFileNameSize);
  tutils_strcpy_n(header.alias, alias.c_str(), kRecordAliasSize);
  // The old length is kept as an index because resize may move the buffer; the write address is
  // taken only afterwards.
  const size_t at = out.size();
  out.resize(at + kRecordHeaderBytes);
  encodeRecordHeader(header, out.data() + at);
}

// Borrows its bytes. The vector behind it must neither change nor go away until compressChunks has
// returned.
struct Chunk {
  const unsigned char* data;
  size_t size;
};

// Compresses every chunk into its own zlib stream, spreading the chunks
// over worker threads. Each result depends only on its chunk and the
// level, so the output is the same whatever the thread count.
bool compressChunks(const std::vector<Chunk>& chunks, const SolidFormat& format,
                    unsigned threads,
                    std::vector<std::vector<unsigned char>>& results) {
  results.assign(chunks.size(), {});
  std::vector<int> codes(chunks.size(), Z_OK);
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i = next++; i < chunks.size(); i = next++) {
      if (!CompressSolidBlock(format, chunks[i].data, chunks[i].size, &results[i]))
        codes[i] = Z_STREAM_ERROR;
      results[i].shrink_to_fit();
    }
  };
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, chunks.size()));
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads only make it slower; the calling thread does the rest.
  }
  work();
  for (std::thread& t : pool) t.join();
  return std::all_of(codes.begin(), codes.end(),
                     [](int code) { return code == Z_OK; });
}

bool matchesAt(const unsigned char* at, const void* text, size_t length) {
  return std::memcmp(at, text, length) == 0;
}

bool writableElfRanges(const unsigned char* image, size_t size,
                       std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  return package_internal::elfLoadRanges(image, size, ranges, true);
}

}  // namespace

PayloadWriter::PayloadWriter(uint64_t size_limit) : size_limit_(size_limit) {}

// Called once the compressed sizes are known. The limit itself is already too much: a total equal
// to it is refused.
bool PayloadWriter::withinSizeLimit(uint64_t total, std::string* error) const {
  if (total < size_limit_) return true;
  setError(error, "the compressed payload (" + std::to_string(total) +
                      " bytes) reaches the limit of " + std::to_string(size_limit_) + " bytes");
  return false;
}

// Length of the uncompressed record stream, with one header per file and one for the end record.
// Files of 10 and 20 bytes give 30 + 3 * 608 = 1854.
uint64_t PayloadWriter::RecordStreamBytes() const {
  return content_bytes_ + (files_.size() + 1) * kRecordHeaderBytes;
}

bool PayloadWriter::AddFile(const std::string& alias,
                            const std::string& file_name,
                            std::vector<unsigned char> bytes,
                            std::string* error) {
  if (alias.size() + 1 > kRecordAliasBytes) {
    setError(error, "alias \"" + alias.substr(0, 40) + "...\" is " +
                        std::to_string(alias.size()) +
                        " bytes long; at most " +
                        std::to_string(kRecordAliasBytes - 1) + " fit");
    return false;
  }
  if (file_name.empty()) {
    setError(error, "empty file name for alias \"" + alias + "\"");
    return false;
  }
  if (file_name.size() + 1 > kRecordFileNameBytes) {
    setError(error, "file name \"" + file_name.substr(0, 40) + "...\" is " +
                        std::to_string(file_name.size()) +
                        " bytes long; at most " +
                        std::to_string(kRecordFileNameBytes - 1) + " fit");
    return false;
  }
  // Names are copied up to their first NUL by readers; one inside would
  // silently store a different name.
  if (alias.find('\0') != std::string::npos ||
      file_name.find('\0') != std::string::npos) {
    setError(error, "alias or file name holds a NUL byte");
    return false;
  }
  const uint64_t grown =
      RecordStreamBytes() + kRecordHeaderBytes + bytes.size();
  if (kPayloadHeaderBytes + grown >= size_limit_) {
    setError(error, "adding \"" + file_name + "\" (" +
                        std::to_string(bytes.size()) +
                        " bytes) makes the package reach the limit of " +
                        std::to_string(size_limit_) + " bytes");
    return false;
  }
  content_bytes_ += bytes.size();
  files_.push_back(File{alias, file_name, std::move(bytes), false});
  return true;
}

bool PayloadWriter::AddStoredFile(const std::string& alias, const std::string& file_name,
                                  std::vector<unsigned char> bytes, std::string* error) {
  if (!AddFile(alias, file_name, std::move(bytes), error)) return false;
  files_.back().stored = true;
  return true;
}

std::optional<std::vector<unsigned char>> PayloadWriter::Build(
    int solid_blocks, int level, unsigned threads, std::string* error) const {
  if (solid_blocks < 0 || solid_blocks > kMaxSolidBlocks) {
    setError(error, "solid block count " + std::to_string(solid_blocks) +
                        " is outside 0 to 256");
    return std::nullopt;
  }
  if (level < 0 || level > 9) {
    setError(error, "compression level " + std::to_string(level) +
                        " is outside 0 to 9");
    return std::nullopt;
  }
  SolidFormat format;
  format.level = level;
  return Build(solid_blocks, format, threads, error);
}

std::optional<std::vector<unsigned char>> PayloadWriter::Build(
    int solid_blocks, const SolidFormat& format, unsigned threads, std::string* error) const {
  if (solid_blocks < 0 || solid_blocks > kMaxWideSolidBlocks) {
    setError(error, "solid block count " + std::to_string(solid_blocks) +
                        " is outside 0 to " + std::to_string(kMaxWideSolidBlocks));
    return std::nullopt;
  }
  if (!CheckSolidFormat(format, error)) return std::nullopt;
  if (solid_blocks == 0 && format.codec != SolidCodec::kZlib) {
    setError(error, "files stored one by one (no solid container) are always zlib streams");
    return std::nullopt;
  }

  std::vector<std::array<unsigned char, 16>> digests(files_.size());
  for (size_t i = 0; i < files_.size(); ++i) {
    const File& file = files_[i];
    // AddFile keeps every file below the 2 GiB limit, so the length fits.
    CalcMD5Buf(file.bytes.data(), static_cast<int>(file.bytes.size()),
               digests[i].data());
  }

  std::vector<unsigned char> payload;
  appendPayloadHeader(payload);

  if (solid_blocks == 0) {
    std::vector<Chunk> chunks;
    for (const File& file : files_)
      chunks.push_back(Chunk{file.bytes.data(), file.stored ? 0 : file.bytes.size()});
    std::vector<std::vector<unsigned char>> streams;
    if (!compressChunks(chunks, format, threads, streams)) {
      setError(error, "zlib failed to compress a file");
      return std::nullopt;
    }
    uint64_t total = kPayloadHeaderBytes + (files_.size() + 1) * kRecordHeaderBytes;
    for (size_t i = 0; i < files_.size(); ++i)
      total += files_[i].stored ? files_[i].bytes.size() : streams[i].size();
    if (!withinSizeLimit(total, error)) return std::nullopt;
    payload.reserve(total);
    for (size_t i = 0; i < files_.size(); ++i) {
      const File& file = files_[i];
      const std::vector<unsigned char>& data = file.stored ? file.bytes : streams[i];
      appendRecordHeader(payload, file.stored ? kRecordStored : kFileRecordKind,
                         static_cast<uint32_t>(file.bytes.size()),
                         static_cast<uint32_t>(data.size()), digests[i].data(), file.file_name,
                         file.alias);
      payload.insert(payload.end(), data.begin(), data.end());
    }
    appendRecordHeader(payload, kEndRecordKind, 0, 0, nullptr, {}, {});
    return payload;
  }

  std::vector<unsigned char> stream;
  stream.reserve(RecordStreamBytes());
  for (size_t i = 0; i < files_.size(); ++i) {
    const File& file = files_[i];
    const auto size = static_cast<uint32_t>(file.bytes.size());
    appendRecordHeader(stream, kFileRecordKind, size, size, digests[i].data(),
                       file.file_name, file.alias);
    stream.insert(stream.end(), file.bytes.begin(), file.bytes.end());
  }
  appendRecordHeader(stream, kEndRecordKind, 0, 0, nullptr, {}, {});

  // An empty block would count as overlapping its neighbours, so there are
  // never more blocks than bytes.
  const size_t count =
      std::min<size_t>(static_cast<size_t>(solid_blocks), stream.size());
  std::vector<Chunk> chunks;
  const size_t base = stream.size() / count;
  const size_t extra = stream.size() % count;
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = base + (i < extra ? 1 : 0);
    chunks.push_back(Chunk{stream.data() + offset, size});
    offset += size;
  }
  std::vector<std::vector<unsigned char>> blocks;
  if (!compressChunks(chunks, format, threads, blocks)) {
    setError(error, "the compressor failed on a solid block");
    return std::nullopt;
  }

  const SolidKind kind = SolidKindFor(format, stream.size(), count);
  const size_t table_end = static_cast<size_t>(solidTableEnd(kind, static_cast<int64_t>(count)));
  uint64_t total = kPayloadHeaderBytes + table_end;
  for (const auto& block : blocks) total += block.size();
  if (!withinSizeLimit(total, error)) return std::nullopt;
  payload.reserve(total);
  std::vector<SolidBlock> table;
  table.reserve(count);
  size_t in_offset = table_end;
  size_t out_offset = 0;
  for (size_t i = 0; i < count; ++i) {
    table.push_back(SolidBlock{static_cast<int64_t>(out_offset), static_cast<int64_t>(chunks[i].size),
                               static_cast<int64_t>(in_offset), static_cast<int64_t>(blocks[i].size())});
    out_offset += chunks[i].size;
    in_offset += blocks[i].size();
  }
  AppendSolidHead(kind, table, &payload);
  for (const auto& block : blocks)
    payload.insert(payload.end(), block.begin(), block.end());
  return payload;
}

int ChooseSolidBlocks(uint64_t record_stream_bytes) {
  return ChooseSolidBlocks(record_stream_bytes, SolidCodec::kZlib);
}

int ChooseSolidBlocks(uint64_t record_stream_bytes, SolidCodec codec) {
  const uint64_t target = codec == SolidCodec::kZstd ? kTargetZstdBlockBytes : kTargetBlockBytes;
  const uint64_t blocks = (record_stream_bytes + target - 1) / target;
  const int most = record_stream_bytes >= kNarrowSolidLimit ? kMaxWideSolidBlocks : kMaxSolidBlocks;
  return static_cast<int>(std::clamp<uint64_t>(blocks, 1, static_cast<uint64_t>(most)));
}

bool CheckSolidFormat(const SolidFormat& format, std::string* error) {
  if (!solidCodecAvailable(format.codec)) {
    setError(error, "this build has no zstd (libzstd-dev)");
    return false;
  }
  const int low = format.codec == SolidCodec::kZstd ? 1 : 0;
  const int high = format.codec == SolidCodec::kZstd ? 22 : 9;
  if (format.level < low || format.level > high) {
    setError(error, std::string(format.codec == SolidCodec::kZstd ? "zstd" : "zlib") +
                        " level " + std::to_string(format.level) + " is outside " +
                        std::to_string(low) + " to " + std::to_string(high));
    return false;
  }
  return true;
}

SolidKind SolidKindFor(const SolidFormat& format, uint64_t stream_bytes, size_t blocks) {
  return SolidKind{format.codec,
                   stream_bytes >= format.wide_from || blocks > static_cast<size_t>(kMaxSolidBlocks)};
}

bool CompressSolidBlock(const SolidFormat& format, const unsigned char* data, size_t size,
                        std::vector<unsigned char>* out) {
  if (format.codec == SolidCodec::kZstd) {
#if TOLVA_HAVE_ZSTD
    // With the frame's checksum, damage is found as a zlib stream's
    // Adler-32 finds it, not only when it breaks the frame's structure.
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, format.level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1))) {
      out->clear();
      return false;
    }
    out->resize(ZSTD_compressBound(size));
    const size_t got = ZSTD_compress2(context.get(), out->data(), out->size(), data, size);
    if (ZSTD_isError(got)) {
      out->clear();
      return false;
    }
    out->resize(got);
    return true;
#else
    out->clear();
    return false;
#endif
  }
  uLongf bound = compressBound(static_cast<uLong>(size));
  out->resize(bound);
  const int rc = compress2(out->data(), &bound, data, static_cast<uLong>(size), format.level);
  out->resize(rc == Z_OK ? bound : 0);
  return rc == Z_OK;
}

uint64_t SolidCompressorBytes(const SolidFormat& format, uint64_t block_bytes) {
#if TOLVA_HAVE_ZSTD
  if (format.codec == SolidCodec::kZstd)
    return ZSTD_estimateCCtxSize_usingCParams(ZSTD_getCParams(format.level, block_bytes, 0));
#else
  (void)block_bytes;
#endif
  (void)format;
  return 256u << 10;  // zlib's deflate state
}

void AppendSolidHead(SolidKind kind, const std::vector<SolidBlock>& table,
                     std::vector<unsigned char>* out) {
  out->insert(out->end(), kSolidMagic, kSolidMagic + 8);
  appendU32(*out, solidVersionOf(kind));
  appendU32(*out, kSolidStamp);
  appendU32(*out, static_cast<uint32_t>(table.size()));
  for (const SolidBlock& b : table) {
    if (kind.wide) {
      for (int64_t v : {b.out_offset, b.out_size, b.in_offset, b.in_size}) {
        appendU32(*out, static_cast<uint32_t>(static_cast<uint64_t>(v)));
        appendU32(*out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
      }
    } else {
      for (int64_t v : {b.out_offset, b.out_size, b.in_offset, b.in_size})
        appendU32(*out, static_cast<uint32_t>(v));
    }
  }
}

std::string TrailerMarker(TrailerKind kind) {
  switch (kind) {
    case TrailerKind::kV2:
      return kTrailerMarkerV2;
    case TrailerKind::kMd5:
      return kTrailerMarkerFull;
    case TrailerKind::kNone:
      // No trailer has no marker, so control leaves the switch and an empty string is returned.
      break;
  }
  return {};
}

// Appends the marker and then the MD5 of the bytes before it. On failure the package is left
// unchanged, and kNone succeeds without adding anything.
bool AppendTrailer(std::vector<unsigned char>& package, TrailerKind kind,
                   std::string* error) {
  if (kind == TrailerKind::kNone) return true;
  const size_t start = kind == TrailerKind::kV2 ? kV2CoverageStart : 0;
  // At least one byte must remain to be covered, so an empty package is refused even when the
  // digest starts at 0.
  if (package.size() <= start) {
    setError(error, "a \"" + TrailerMarker(kind) + "\" trailer needs more than " +
                        std::to_string(start) + " bytes before it, the package has " +
                        std::to_string(package.size()));
    return false;
  }
  const std::string marker = TrailerMarker(kind);
  // The 16 is the digest. Staying below the limit also keeps the length passed to CalcMD5Buf
  // within an int.
  if (package.size() + marker.size() + 16 >= kMaxPackageBytes) {
    setError(error, "with its trailer the package reaches 2 GiB");
    return false;
  }
  unsigned char digest[16];
  // Must run before the marker is appended, since the digest covers only what precedes it.
  CalcMD5Buf(package.data() + start, static_cast<int>(package.size() - start),
             digest);
  package.insert(package.end(), marker.begin(), marker.end());
  package.insert(package.end(), digest, digest + 16);
  return true;
}

// Lives here rather than beside exportedoffset: the launcher image then
// holds the marker text only inside that array, so a package holds
// exactly one copy for readers to find.
long findExportedOffsetMarker(const unsigned char* image, size_t size) {
  // Returns the first unpatched copy, or -1 for a null or too short image. Unlike
  // FindExportedOffset it does not ask whether further copies exist.
  if (image == nullptr || size < static_cast<size_t>(kExportedOffsetSize)) return -1;
  const size_t tail_len = sizeof(kExportedOffsetTail);  // includes the zero byte
  for (size_t i = 0; i + kExportedOffsetSize <= size; ++i) {
    if (std::memcmp(image + i, kExportedOffsetHead, 4) == 0 &&
        std::memcmp(image + i + 4, kExportedOffsetTail, tail_len) == 0)
      return static_cast<long>(i);
  }
  return -1;
}

// Finds the one unpatched marker the launcher will read. A single copy is taken wherever it lies,
// so an image that is not ELF works too; with several, exactly one must lie in a writable segment.
std::optional<size_t> FindExportedOffset(const unsigned char* image,
                                         size_t size, std::string* error) {
  std::vector<size_t> found;
  for (size_t i = 0; i + kMarkerBytes <= size; ++i) {
    // The single-byte test spares a memcmp call at almost each position of a large image.
    if (image[i] != '_' || !matchesAt(image + i, kMarkerHead, kMarkerHeadBytes))
      continue;
    if (matchesAt(image + i + kMarkerHeadBytes, kMarkerTail, kMarkerTailBytes))
      found.push_back(i);
  }
  if (found.empty()) {
    setError(error, "the launcher image holds no unpatched payload-offset "
                    "marker (not a launcher, or already packed)");
    return std::nullopt;
  }
  if (found.size() == 1) return found.front();

  // The text may also sit in read-only data (a constant the launcher
  // compares with); the array the launcher reads is the one in a writable
  // loadable segment.
  std::vector<std::pair<uint64_t, uint64_t>> writable;
  if (!writableElfRanges(image, size, writable)) {
    setError(error, "the launcher image holds the payload-offset marker " +
                        std::to_string(found.size()) +
                        " times and is no ELF image that tells which one "
                        "the launcher reads");
    return std::nullopt;
  }
  std::vector<size_t> in_data;
  for (size_t at : found) {
    for (const auto& [begin, end] : writable) {
      if (at >= begin && at < end && end - at >= kMarkerBytes) {
        in_data.push_back(at);
        // Segments may overlap; stopping at the first match keeps one copy from being counted
        // twice.
        break;
      }
    }
  }
  if (in_data.size() != 1) {
    setError(error, "the launcher image holds the payload-offset marker " +
                        std::to_string(in_data.size()) +
                        " times in writable data; expected once");
    return std::nullopt;
  }
  return in_data.front();
}

// Overwrites only the four head bytes with the offset. The tail stays in place, and LocatePayload
// later finds the patched array by it. The image is untouched when no marker can be chosen.
bool PatchExportedOffset(std::vector<unsigned char>& image,
                         uint32_t payload_offset, std::string* error) {
  const std::optional<size_t> at =
      FindExportedOffset(image.data(), image.size(), error);
  if (!at) return false;
  store32le(image.data() + *at, payload_offset);
  return true;
}

// Joins launcher, payload and trailer in that order. A null launcher gives a package that starts
// with the payload, and then no offset is patched.
std::optional<std::vector<unsigned char>> AssemblePackage(
    const std::vector<unsigned char>* launcher_image,
    const std::vector<unsigned char>& payload, TrailerKind trailer,
    std::string* error) {
  const uint64_t image_bytes = launcher_image ? launcher_image->size() : 0;
  // Room for a marker and the digest is counted for each trailer kind, kNone included, so the
  // limit is the same whichever is chosen.
  const uint64_t total = image_bytes + payload.size() + 8 + 16;
  if (total >= kMaxPackageBytes) {
    setError(error, "the package would be " + std::to_string(total) +
                        " bytes; it must stay below 2 GiB");
    return std::nullopt;
  }
  std::vector<unsigned char> package;
  package.reserve(total);
  if (launcher_image != nullptr) {
    package = *launcher_image;
    // The payload goes directly behind the image, so its offset is the image's size. Patching
    // before the payload is added keeps marker text inside packed files out of the search.
    if (!PatchExportedOffset(package, static_cast<uint32_t>(image_bytes),
                             error))
      return std::nullopt;
  }
  package.insert(package.end(), payload.begin(), payload.end());
  // Comes last because the digest is taken over the finished bytes; a later change to the covered
  // part would make it wrong.
  if (!AppendTrailer(package, trailer, error)) return std::nullopt;
  return package;
}
