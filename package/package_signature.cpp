// Reading and checking package signatures; see package_signature.h.
#include "package_signature.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "package_internal.h"

namespace {

using package_internal::load32le;
using package_internal::store32le;

// The two tags differ in letter case alone, so they are compared byte for byte: "Ed" opens a
// public key and "ED" a prehashed signature, and neither parser takes the other's tag.
constexpr char kKeyAlgorithm[] = "Ed";
constexpr char kPrehashedAlgorithm[] = "ED";
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
constexpr size_t kKeyBytes = 2 + kSignerKeyIdSize + kSignerKeySize;         // 42
// In base64 the 42 key bytes become 56 characters without padding, and the 74 signature bytes
// become 100, the last of them "=".
constexpr size_t kSignatureBytes = 2 + kSignerKeyIdSize + kSignatureSize;   // 74
// Big enough that the digest, not the system calls, sets the pace.
constexpr size_t kReadChunk = 1 << 20;

// sodium_init returns 1 when the library is already set up, so calling this again from each entry
// point that needs it costs little and asks no set-up of callers.
bool sodiumReady() { return sodium_init() >= 0; }

// The result is a view into the caller's text, so it lives no longer than that text; blank text
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Decodes base64 text that must give exactly size bytes.
bool decodeBase64(std::string_view text, unsigned char* out, size_t size) {
  // The limit is the padded base64 length, for example 4 * ((64 + 2) / 3) = 88 characters for a
  // 64-byte signature, so overlong text is turned away before decoding.
  if (text.empty() || text.size() > 4 * ((size + 2) / 3)) return false;
  unsigned char buffer[128];
  if (size > sizeof buffer) return false;
  size_t got = 0;
  // With no ignore set and no end pointer, libsodium fails on a stray character or unread rest, so
  // blanks inside the text are refused. Decoding into the local buffer leaves out untouched on
  // failure.
  if (sodium_base642bin(buffer, sizeof buffer, text.data(), text.size(), nullptr, &got, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      got != size)
    return false;
  std::memcpy(out, buffer, size);
  return true;
}

std::string encodeBase64(const unsigned char* bytes, size_t size) {
  // The libsodium length counts a terminating zero, 57 for 42 key bytes, so the string is cut back
  // to its 56 visible characters below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&out[0], out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Splits text into lines ended by LF, each without its LF and a CR before
// it; a last line without LF counts too. False when there are more than
// max lines.
bool splitLines(std::string_view text, std::vector<std::string_view>* lines, size_t max) {
  // The views point into text. An LF at the very end opens no further line: "a\n" gives one line
  // and "a\n\n" gives two, the second empty.
  while (!text.empty()) {
    if (lines->size() == max) return false;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines->push_back(line);
    // This must come before the remove_prefix: npos + 1 wraps to 0, so nothing would be removed
    // and the last line would be added again until max is reached.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

// Expects the line without its LF. The key is written after both the length and the tag have
// passed, so a failure leaves it as it was.
bool decodeKeyLine(std::string_view line, SignerKey* key) {
  unsigned char raw[kKeyBytes];
  if (!decodeBase64(line, raw, sizeof raw) || std::memcmp(raw, kKeyAlgorithm, 2) != 0) return false;
  std::memcpy(key->id, raw + 2, kSignerKeyIdSize);
  std::memcpy(key->key, raw + 2 + kSignerKeyIdSize, kSignerKeySize);
  return true;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
  // substr clamps the count to what is there, so text shorter than the prefix compares unequal
  // instead of reading past its end.
  return text.substr(0, prefix.size()) == prefix;
}

// A single pread may return fewer bytes than asked or be interrupted, hence the loop. Reaching the
// end of the file early is a failure, while a size of 0 succeeds without reading.
bool preadExactly(int fd, unsigned char* buffer, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool SignerKey::operator==(const SignerKey& other) const {
  // The id alone does not settle equality: two keys with the same id but different key bytes are
  // different signers.
  return std::memcmp(id, other.id, sizeof id) == 0 && std::memcmp(key, other.key, sizeof key) == 0;
}

bool parseSignerKey(std::string_view text, SignerKey* key, std::string* error) {
  if (!sodiumReady()) {
    *error = "the cryptography library cannot start";
    return false;
  }
  std::vector<std::string_view> lines;
  // Trimming first keeps blank lines around the key from counting towards the limit of two; blank
  // text then yields no lines at all and is refused here.
  if (!splitLines(trimmed(text), &lines, 2) || lines.empty()) {
    *error = "a public key is one base64 line, or a comment line and that line";
    return false;
  }
  if (lines.size() == 2 && !hasPrefix(lines[0], kUntrustedPrefix)) {
    *error = "the first of two lines of a public key file must be its \"untrusted comment:\"";
    return false;
  }
  // The key is the last line in both accepted forms. It is trimmed again because blanks between it
  // and a line end would make the base64 decoding fail.
  if (!decodeKeyLine(trimmed(lines.back()), key)) {
    *error = "not a minisign Ed25519 public key (42 bytes, base64, starting with \"RW\")";
    return false;
  }
  return true;
}

std::string signerKeyText(const SignerKey& key) {
  unsigned char raw[kKeyBytes];
  std::memcpy(raw, kKeyAlgorithm, 2);
  std::memcpy(raw + 2, key.id, kSignerKeyIdSize);
  std::memcpy(raw + 2 + kSignerKeyIdSize, key.key, kSignerKeySize);
  return encodeBase64(raw, sizeof raw);
}

std::string signerKeyId(const SignerKey& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The test reads i before the decrement, so the unsigned index runs from 7 down to 0 without
  // wrapping. Id bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201".
  for (size_t i = kSignerKeyIdSize; i-- > 0;) {
    out += kHex[key.id[i] >> 4];
    out += kHex[key.id[i] & 15];
  }
  return out;
}

std::string signerKeyFile(const SignerKey& key) {
  // The comment line starts with the prefix parseSignerKey demands of a two-line key, so the
  // result can be read back by it.
  return std::string(kUntrustedPrefix) + "minisign public key " + signerKeyId(key) + "\n" +
         signerKeyText(key) + "\n";
}

bool parseMinisignSignature(std::string_view text, MinisignSignature* signature,
                            std::string* error) {
  if (!sodiumReady()) {
    *error = "the cryptography library cannot start";
    return false;
  }
  std::vector<std::string_view> lines;
  // The text is not trimmed here, unlike in parseSignerKey, so a leading blank line shifts the
  // others and the signature is refused.
  if (!splitLines(text, &lines, 4) || lines.size() != 4) {
    *error = "a signature has four lines";
    return false;
  }
  if (!hasPrefix(lines[0], kUntrustedPrefix) || !hasPrefix(lines[2], kTrustedPrefix)) {
    *error = "the signature's comment lines are missing";
    return false;
  }
  const std::string_view trusted = lines[2].substr(sizeof kTrustedPrefix - 1);
  // The prefix checks above ensure that this subtraction cannot wrap. The limit applies to the
  // comment text without its prefix.
  if (lines[0].size() - (sizeof kUntrustedPrefix - 1) > kSignatureCommentMax ||
      trusted.size() > kSignatureCommentMax) {
    *error = "a signature comment is longer than 1024 bytes";
    return false;
  }
  unsigned char raw[kSignatureBytes];
  if (!decodeBase64(lines[1], raw, sizeof raw)) {
    *error = "the signature line is not 74 bytes of base64";
    return false;
  }
  if (std::memcmp(raw, kPrehashedAlgorithm, 2) != 0) {
    *error = "only prehashed (\"ED\") signatures are read";
    return false;
  }
  // This is the last check that can fail and the first write to the result, and decodeBase64
  // writes on success alone, so a refused text leaves the caller's signature unchanged.
  if (!decodeBase64(lines[3], signature->global_signature, kSignatureSize)) {
    *error = "the trusted comment's signature is not 64 bytes of base64";
    return false;
  }
  std::memcpy(signature->key_id, raw + 2, kSignerKeyIdSize);
  std::memcpy(signature->signature, raw + 2 + kSignerKeyIdSize, kSignatureSize);
  signature->untrusted_comment = std::string(lines[0].substr(sizeof kUntrustedPrefix - 1));
  signature->trusted_comment = std::string(trusted);
  return true;
}

// Comments are copied as they stand. For parseMinisignSignature to accept the result, each must be
// free of LF and at most 1024 bytes long.
std::string formatMinisignSignature(const MinisignSignature& signature) {
  unsigned char raw[kSignatureBytes];
  std::memcpy(raw, kPrehashedAlgorithm, 2);
  std::memcpy(raw + 2, signature.key_id, kSignerKeyIdSize);
  std::memcpy(raw + 2 + kSignerKeyIdSize, signature.signature, kSignatureSize);
  return std::string(kUntrustedPrefix) + signature.untrusted_comment + "\n" +
         encodeBase64(raw, sizeof raw) + "\n" + kTrustedPrefix + signature.trusted_comment +
         "\n" + encodeBase64(signature.global_signature, kSignatureSize) + "\n";
}

bool minisignSignatureValid(const MinisignSignature& signature, const SignerKey& key,
                            const unsigned char digest[kContentDigestSize]) {
  // Comparing ids first spares the curve arithmetic for a signature that names another key; the id
  // itself proves nothing, the two verifications below do.
  if (!sodiumReady() || std::memcmp(signature.key_id, key.id, kSignerKeyIdSize) != 0) return false;
  if (crypto_sign_verify_detached(signature.signature, digest, kContentDigestSize, key.key) != 0)
    return false;
  // The second signed message is the 64 raw signature bytes followed by the comment text without
  // its prefix. The explicit length matters because raw bytes may contain zeros. The untrusted
  // comment is covered by neither signature.
  std::string global(reinterpret_cast<const char*>(signature.signature), kSignatureSize);
  global += signature.trusted_comment;
  return crypto_sign_verify_detached(signature.global_signature,
                                     reinterpret_cast<const unsigned char*>(global.data()),
                                     global.size(), key.key) == 0;
}

SignatureBlockStatus readSignatureBlock(const unsigned char* tail, size_t tail_size,
                                        uint64_t file_size, SignatureBlock* block,
                                        std::string* error) {
  const size_t magic_size = sizeof kSignatureMagic - 1;
  // The size tests come first so that the magic and footer pointers stay inside tail. Anything
  // failing here counts as unsigned; once the magic is present, every later failure is reported as
  // malformed.
  if (tail == nullptr || tail_size > file_size || tail_size < kSignatureFooterSize ||
      std::memcmp(tail + tail_size - magic_size, kSignatureMagic, magic_size) != 0)
    return SignatureBlockStatus::kNone;
  const unsigned char* footer = tail + tail_size - kSignatureFooterSize;
  const uint32_t body_size = load32le(footer);
  const uint32_t version = load32le(footer + 4);
  if (version != kSignatureBlockVersion) {
    *error = "signature block version " + std::to_string(version) + " is not known";
    return SignatureBlockStatus::kMalformed;
  }
  if (body_size == 0 || body_size > kSignatureBodyMax) {
    *error = "the signature block's length " + std::to_string(body_size) + " is out of range";
    return SignatureBlockStatus::kMalformed;
  }
  // Subtracting from tail_size, already known to be at least 16, avoids overflow and keeps footer
  // - body_size within the buffer.
  if (body_size > tail_size - kSignatureFooterSize) {
    *error = "the signature block is cut";
    return SignatureBlockStatus::kMalformed;
  }
  const std::string_view body(reinterpret_cast<const char*>(footer - body_size), body_size);
  const size_t key_end = body.find('\n');
  // parseMinisignSignature would accept a missing last LF, but the block must end in one, so that
  // the body has a single accepted ending.
  if (key_end == std::string_view::npos || body.back() != '\n') {
    *error = "the signature block's lines are not ended";
    return SignatureBlockStatus::kMalformed;
  }
  // From here on block is filled step by step, so after kMalformed it may hold a signer without a
  // usable signature and must not be used.
  if (!decodeKeyLine(body.substr(0, key_end), &block->signer)) {
    *error = "the signature block's public key cannot be read";
    return SignatureBlockStatus::kMalformed;
  }
  if (!parseMinisignSignature(body.substr(key_end + 1), &block->signature, error))
    return SignatureBlockStatus::kMalformed;
  if (std::memcmp(block->signature.key_id, block->signer.id, kSignerKeyIdSize) != 0) {
    *error = "the signature block's signature and key have different key ids";
    return SignatureBlockStatus::kMalformed;
  }
  block->size = body_size + kSignatureFooterSize;
  // Cannot wrap, since the block fits in the tail and the tail in the file. In a 10000-byte file a
  // 285-byte body gives size 301 and start 9699, so bytes 0 to 9698 are signed.
  block->start = file_size - block->size;
  return SignatureBlockStatus::kFound;
}

std::string formatSignatureBlock(const SignerKey& signer, const MinisignSignature& signature) {
  // With empty comments the five lines take 57 + 20 + 101 + 18 + 89 = 285 bytes; two comments of
  // 1024 bytes make 2333, still below the body limit of 4096 that readSignatureBlock enforces.
  std::string block = signerKeyText(signer) + "\n" + formatMinisignSignature(signature);
  unsigned char footer[kSignatureFooterSize];
  store32le(footer, static_cast<uint32_t>(block.size()));
  store32le(footer + 4, kSignatureBlockVersion);
  std::memcpy(footer + 8, kSignatureMagic, sizeof kSignatureMagic - 1);
  block.append(reinterpret_cast<const char*>(footer), sizeof footer);
  return block;
}

bool digestFileRange(int fd, uint64_t length, unsigned char digest[kContentDigestSize]) {
  if (!sodiumReady()) return false;
  crypto_generichash_state state;
  if (crypto_generichash_init(&state, nullptr, 0, kContentDigestSize) != 0) return false;
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kReadChunk]);
  for (uint64_t at = 0; at < length;) {
    // The comparison is made in 64 bits before narrowing to size_t. A length of 2.5 MiB is read as
    // 1, 1 and 0.5 MiB; a length of 0 gives the digest of no bytes.
    const size_t want = length - at < kReadChunk ? static_cast<size_t>(length - at) : kReadChunk;
    if (!preadExactly(fd, chunk.get(), want, at)) return false;
    crypto_generichash_update(&state, chunk.get(), want);
    at += want;
  }
  return crypto_generichash_final(&state, digest, kContentDigestSize) == 0;
}

SignatureReport checkPackageSignature(int fd, const SignerKey* expected) {
  // The report starts as kUnreadable, so the early returns below need to set the detail alone.
  SignatureReport report;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    report.detail = std::strerror(errno);
    return report;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Reads at most 4096 + 16 = 4112 bytes, enough for the largest block, or the whole of a smaller
  // file. An empty file reads nothing and ends up as kUnsigned.
  const size_t tail_size = size < kSignatureBodyMax + kSignatureFooterSize
                               ? static_cast<size_t>(size)
                               : kSignatureBodyMax + kSignatureFooterSize;
  unsigned char tail[kSignatureBodyMax + kSignatureFooterSize];
  if (!preadExactly(fd, tail, tail_size, size - tail_size)) {
    report.detail = "cannot read the end of the file";
    return report;
  }
  SignatureBlock block;
  switch (readSignatureBlock(tail, tail_size, size, &block, &report.detail)) {
    case SignatureBlockStatus::kNone:
      report.result = SignatureCheck::kUnsigned;
      return report;
    case SignatureBlockStatus::kMalformed:
      report.result = SignatureCheck::kMalformed;
      return report;
    case SignatureBlockStatus::kFound:
      break;
  }
  // Set before the comparison so that a kOtherKey report can still name the key that was found.
  report.signer = block.signer;
  // Checked before hashing, so a package from another signer is refused without reading all of it.
  // Past this point block.signer equals expected, if one was given, which is why the verification
  // below can use it.
  if (expected != nullptr && *expected != block.signer) {
    report.result = SignatureCheck::kOtherKey;
    return report;
  }
  unsigned char digest[kContentDigestSize];
  if (!digestFileRange(fd, block.start, digest)) {
    report.result = SignatureCheck::kUnreadable;
    report.detail = "cannot read the signed bytes";
    return report;
  }
  report.result = minisignSignatureValid(block.signature, block.signer, digest)
                      ? SignatureCheck::kValid
                      : SignatureCheck::kMismatch;
  return report;
}

const char* describeSignatureCheck(SignatureCheck result) {
  // The switch has no default, which lets a compiler warn about an enumerator added without a
  // sentence; the final return serves values outside the enumeration.
  switch (result) {
    case SignatureCheck::kValid: return "the signature is valid";
    case SignatureCheck::kUnsigned: return "the package is not signed";
    case SignatureCheck::kMalformed: return "the package's signature block is malformed";
    case SignatureCheck::kOtherKey: return "the package is signed by another key";
    case SignatureCheck::kMismatch:
      return "the signature does not match: the package was changed after it was signed";
    case SignatureCheck::kUnreadable: return "the package cannot be read";
  }
  return "unknown result";
}
