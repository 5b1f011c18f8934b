// Signed packages: the signer's public key and signature travel in a block
// appended after the integrity trailer, and the launcher (or tolva-pack
// --verify) checks them before anything of the package is used.
//
// Keys and signatures are minisign's: a public key is "Ed", an 8-byte key
// id and the 32-byte Ed25519 key, base64 encoded; a signature is "ED"
// (the prehashed form), the key id and the Ed25519 signature of the
// BLAKE2b-512 digest of the signed bytes, followed by a trusted comment
// whose own signature (the "global" one) covers the first signature and
// the comment. The block is
//
//   signer public key (base64) LF
//   "untrusted comment: " text LF
//   signature (base64) LF
//   "trusted comment: " text LF
//   global signature (base64) LF
//   u32 LE  length of the lines above
//   u32 LE  block version (1)
//   8 bytes "TolvaSig"
//
// and the signature covers every byte of the file before the block. All
// cryptography is libsodium's.
#ifndef TOLVA_PACKAGE_SIGNATURE_H
#define TOLVA_PACKAGE_SIGNATURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kSignerKeyIdSize = 8;
constexpr size_t kSignerKeySize = 32;       // Ed25519 public key
constexpr size_t kSignatureSize = 64;       // Ed25519 signature
constexpr size_t kContentDigestSize = 64;   // BLAKE2b-512
constexpr size_t kSignatureFooterSize = 16;
constexpr size_t kSignatureBodyMax = 4096;  // the five lines
constexpr size_t kSignatureCommentMax = 1024;
constexpr uint32_t kSignatureBlockVersion = 1;
constexpr char kSignatureMagic[] = "TolvaSig";  // 8 bytes, no terminator in the file

// A signer's public key with its key id.
struct SignerKey {
  unsigned char id[kSignerKeyIdSize] = {};
  unsigned char key[kSignerKeySize] = {};
  bool operator==(const SignerKey& other) const;
  bool operator!=(const SignerKey& other) const { return !(*this == other); }
};

// Reads a public key given as the base64 text vendors publish, or as the
// whole minisign .pub file (an "untrusted comment:" line, then the
// base64 line); blanks around it are ignored. False with the reason.
bool parseSignerKey(std::string_view text, SignerKey* key, std::string* error);
// The base64 text of a key ("RW..."), as parseSignerKey reads it.
std::string signerKeyText(const SignerKey& key);
// The key id as minisign shows it: 16 upper-case hex digits, the id's
// bytes read as a little-endian number.
std::string signerKeyId(const SignerKey& key);
// The minisign .pub file of a key.
std::string signerKeyFile(const SignerKey& key);

// A minisign signature in its four-line text form.
struct MinisignSignature {
  unsigned char key_id[kSignerKeyIdSize] = {};
  unsigned char signature[kSignatureSize] = {};  // of the content's BLAKE2b-512
  std::string untrusted_comment;
  std::string trusted_comment;
  unsigned char global_signature[kSignatureSize] = {};  // of signature + trusted comment
};

// Parses the four lines (each ended by LF; a CR before the LF and a
// missing last LF are accepted, as minisign writes and reads them). Only
// the prehashed "ED" form is read. False with the reason.
bool parseMinisignSignature(std::string_view text, MinisignSignature* signature,
                            std::string* error);
std::string formatMinisignSignature(const MinisignSignature& signature);

// Whether signature is key's signature of the content whose BLAKE2b-512
// digest is given, with a valid trusted comment.
bool minisignSignatureValid(const MinisignSignature& signature, const SignerKey& key,
                            const unsigned char digest[kContentDigestSize]);

// ---- the block at the end of a package ----

struct SignatureBlock {
  uint64_t start = 0;  // file offset of the block: the signed bytes are [0, start)
  uint64_t size = 0;   // the block's bytes, footer included
  SignerKey signer;
  MinisignSignature signature;
};

enum class SignatureBlockStatus { kNone, kMalformed, kFound };

// Looks for the block at the end of a file of file_size bytes, given its
// last tail_size bytes (tail_size <= file_size; the block can only be
// found whole when tail_size >= kSignatureBodyMax + kSignatureFooterSize
// or tail_size == file_size). kNone when the file does not end in the
// magic; kMalformed (with the reason) when it does but the block cannot
// be read; kFound fills block.
SignatureBlockStatus readSignatureBlock(const unsigned char* tail, size_t tail_size,
                                        uint64_t file_size, SignatureBlock* block,
                                        std::string* error);

// Builds the block for a signature made by signer.
std::string formatSignatureBlock(const SignerKey& signer, const MinisignSignature& signature);

// ---- checking a package ----

enum class SignatureCheck {
  kValid,       // signed, and the signature matches
  kUnsigned,    // no block at the end of the file
  kMalformed,   // a block that cannot be read
  kOtherKey,    // signed, but not by the expected key
  kMismatch,    // the signature does not match the bytes or the comment
  kUnreadable,  // the file cannot be read
};

struct SignatureReport {
  SignatureCheck result = SignatureCheck::kUnreadable;
  SignerKey signer;    // the key the block names (kValid, kOtherKey, kMismatch)
  std::string detail;  // the reason, for kMalformed and kUnreadable
};

// Checks the package open on fd (read with pread; the file position is
// not used). With expected, only a signature by that key is valid; without
// it, the block's own key is checked, which proves the bytes are the ones
// its holder signed, not who that is. The signed bytes are read once,
// streaming through a fixed buffer.
SignatureReport checkPackageSignature(int fd, const SignerKey* expected);

// The BLAKE2b-512 digest of the bytes [0, length) of fd, read in chunks;
// false on a read error or a short file.
bool digestFileRange(int fd, uint64_t length, unsigned char digest[kContentDigestSize]);

// A sentence describing a check's result for messages.
const char* describeSignatureCheck(SignatureCheck result);

#endif  // TOLVA_PACKAGE_SIGNATURE_H
