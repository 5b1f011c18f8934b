// Builders the package tests use to make payloads and containers byte by
// byte, including malformed ones the real packaging code refuses to write.
#ifndef TOLVA_PACKAGE_TEST_SUPPORT_H
#define TOLVA_PACKAGE_TEST_SUPPORT_H

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "md5.h"
#include "package_file.h"
#include "payload.h"
#include "solid_container.h"
#include "tutils_string.h"

namespace package_test {

using Bytes = std::vector<unsigned char>;

inline Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes zlibCompress(const Bytes& in, int level = 6) {
  uLongf cap = compressBound(static_cast<uLong>(in.size()));
  Bytes out(cap);
  if (compress2(out.data(), &cap, in.data(), static_cast<uLong>(in.size()), level) != Z_OK)
    return {};
  out.resize(cap);
  return out;
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void append32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}

// One record as the test wants it on disk. Unset sizes are derived from
// the data; data replaces the stored bytes entirely when given.
struct Record {
  std::string alias;
  std::string fileName = "file.bin";
  std::string content;
  uint32_t kind = kRecordFile;
  std::optional<uint32_t> contentSize;
  std::optional<uint32_t> storedSize;
  std::optional<Bytes> data;
  std::optional<Bytes> md5;  // 16 bytes; default is the content's digest
};

inline Record file(const std::string& alias, const std::string& file_name, const std::string& content) {
  Record r;
  r.alias = alias;
  r.fileName = file_name;
  r.content = content;
  return r;
}

inline Record endRecord() {
  Record r;
  r.kind = kRecordEnd;
  r.fileName = "";
  return r;
}

// The record stream: compressed per file unless raw (solid payloads).
inline Bytes recordStream(const std::vector<Record>& records, bool raw) {
  Bytes out;
  for (const Record& r : records) {
    PACKEDFILEHEADER h{};
    h.kind = r.kind;
    Bytes data;
    if (r.kind == kRecordFile || r.kind == kRecordStored) {
      data = r.data ? *r.data
                    : (raw || r.kind == kRecordStored ? toBytes(r.content)
                                                      : zlibCompress(toBytes(r.content)));
      h.contentSize = r.contentSize.value_or(static_cast<uint32_t>(r.content.size()));
      h.storedSize = r.storedSize.value_or(static_cast<uint32_t>(data.size()));
      if (r.md5)
        std::memcpy(h.md5, r.md5->data(), 16);
      else
        CalcMD5Buf(r.content.data(), static_cast<int>(r.content.size()), h.md5);
    }
    tutils_strcpy_n(h.fileName, r.fileName.c_str(), sizeof h.fileName);
    tutils_strcpy_n(h.alias, r.alias.c_str(), sizeof h.alias);
    unsigned char enc[kRecordHeaderSize];
    encodeRecordHeader(h, enc);
    out.insert(out.end(), enc, enc + kRecordHeaderSize);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

struct BlockEntry {
  int32_t outOffset, outSize, inOffset, inSize;
};

// Container header and table only.
inline Bytes containerHead(const std::vector<BlockEntry>& table, int32_t count, uint32_t version = 100,
                           uint32_t stamp = 0x20121111u) {
  Bytes out(kSolidMagic, kSolidMagic + 8);
  append32(out, version);
  append32(out, stamp);
  append32(out, static_cast<uint32_t>(count));
  for (const BlockEntry& e : table) {
    append32(out, static_cast<uint32_t>(e.outOffset));
    append32(out, static_cast<uint32_t>(e.outSize));
    append32(out, static_cast<uint32_t>(e.inOffset));
    append32(out, static_cast<uint32_t>(e.inSize));
  }
  return out;
}

// A valid container holding stream in `blocks` nearly equal consecutive
// blocks (a block may be empty when the stream is short).
inline Bytes solidContainer(const Bytes& stream, int blocks) {
  std::vector<Bytes> packed;
  std::vector<BlockEntry> table;
  int32_t in_at = kSolidHeaderSize + kSolidTableEntrySize * blocks;
  size_t out_at = 0;
  for (int k = 0; k < blocks; ++k) {
    const size_t end = stream.size() * (k + 1) / blocks;
    Bytes piece(stream.begin() + out_at, stream.begin() + end);
    packed.push_back(zlibCompress(piece));
    table.push_back({static_cast<int32_t>(out_at), static_cast<int32_t>(piece.size()), in_at,
                     static_cast<int32_t>(packed.back().size())});
    in_at += static_cast<int32_t>(packed.back().size());
    out_at = end;
  }
  Bytes out = containerHead(table, blocks);
  for (const Bytes& p : packed) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Payload: 64-byte header, then the solid container (blocks > 0) or the
// raw record stream.
inline Bytes payload(const std::vector<Record>& records, int solid_blocks) {
  Bytes out(kPayloadHeaderSize);
  writePayloadHeader(out.data());
  Bytes body = solid_blocks > 0 ? solidContainer(recordStream(records, true), solid_blocks)
                                : recordStream(records, false);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace package_test

#endif  // TOLVA_PACKAGE_TEST_SUPPORT_H
