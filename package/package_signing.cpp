// Key pairs, secret key files and package signing; see package_signing.h.
#include "package_signing.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "package_internal.h"

namespace {

// Turns random bytes into a minisign secret key file, reads such a file back into a SigningKey,
// and signs digests and whole packages with it. Both directions work on one 158-byte record:
// generating fills it, adds the checksum, encrypts and encodes it, and loading undoes these steps
// in reverse, so the offsets and the order of steps must agree on both sides. signPackageFile then
// builds on signDigest, once for the block it appends and once for the detached signature. Buffers
// that held secret bytes are wiped on the way out.
constexpr size_t kSecretBytes = 158;
// The fields before it take 2 + 2 + 2 bytes of algorithm names, 32 of salt and 8 + 8 of limits,
// which makes 54. With the 104 bytes of the key number block the record ends at 158.
constexpr size_t kKeyNumOffset = 54;  // key id, secret key, checksum
constexpr size_t kKeyNumBytes = 8 + 64 + 32;
constexpr size_t kChecksumBytes = 32;
constexpr char kScrypt[] = "Sc";
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr size_t kReadChunk = 1 << 20;

uint64_t load64(const unsigned char* p) { return package_internal::load64le(p); }
// Writes the low half first, so the eight bytes are little-endian as a whole: 0x100000002 becomes
// 02 00 00 00 01 00 00 00.
void store64(unsigned char* p, uint64_t v) {
  package_internal::store32le(p, static_cast<uint32_t>(v));
  package_internal::store32le(p + 4, static_cast<uint32_t>(v >> 32));
}

// The checksum minisign keeps with a secret key: BLAKE2b-256 of the
// signature algorithm, the key id and the secret key.
void keyChecksum(const unsigned char* raw, unsigned char out[kChecksumBytes]) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumBytes);
  // The two pieces are not adjacent in the record. The key-derivation name, salt and limits
  // between them stay out of the checksum. The key number block must be in plain form here, so
  // this runs before applyPassword when generating and after it when loading.
  crypto_generichash_update(&state, raw, 2);
  crypto_generichash_update(&state, raw + kKeyNumOffset, 8 + 64);
  crypto_generichash_final(&state, out, kChecksumBytes);
}

// XORs the key number block with the scrypt stream of the password.
bool applyPassword(unsigned char* raw, std::string_view password) {
  // XOR undoes itself, so this one function both encrypts and decrypts. It takes the salt at 6 and
  // the limits at 38 and 46 from the record itself, so they must be in place before the call. When
  // scrypt fails the record is left unchanged.
  unsigned char stream[kKeyNumBytes];
  if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password.data(), password.size(),
                                         raw + 6, load64(raw + 38),
                                         static_cast<size_t>(load64(raw + 46))) != 0)
    return false;
  for (size_t i = 0; i < kKeyNumBytes; ++i) raw[kKeyNumOffset + i] ^= stream[i];
  sodium_memzero(stream, sizeof stream);
  return true;
}

// The base64 line of a secret key file, decoded.
bool decodeSecretFile(std::string_view text, unsigned char raw[kSecretBytes]) {
  const size_t newline = text.find('\n');
  // The prefix is compared without its terminating zero, which sizeof counts: 19 characters, not
  // 20.
  if (newline == std::string_view::npos || text.substr(0, sizeof kUntrustedPrefix - 1) != kUntrustedPrefix)
    return false;
  std::string_view line = text.substr(newline + 1);
  // The decoder is given no characters to ignore and refuses whatever it cannot decode, so a line
  // break left at the end would make a good file fail.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  size_t got = 0;
  // sodium_init returns 1 when the library already runs, hence the test for not negative. The
  // decoded length must be exact, since a shorter text would leave part of raw unset. The bytes at
  // raw + 2 are not judged here; callers decide about the key derivation. Raw may hold secret
  // bytes even after a failure, so callers wipe it either way.
  return sodium_init() >= 0 &&
         sodium_base642bin(raw, kSecretBytes, line.data(), line.size(), nullptr, &got, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         got == kSecretBytes && std::memcmp(raw, "Ed", 2) == 0 &&
         std::memcmp(raw + 4, "B2", 2) == 0;
}

bool pwriteAll(int fd, const void* data, size_t size, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as a failure, otherwise the loop would never end.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// The package's name as the trusted comment carries it: only characters
// that can never form a trailer marker or break the line.
std::string commentFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Works byte by byte: "my pkg.run" becomes "my_pkg.run", and a two-byte UTF-8 letter becomes
    // two underscores. Tabs must not pass, as signPackageFile separates the fields of the trusted
    // comment with them. Since the result is plain ASCII, the cut at 200 cannot split a character.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-' || c == '+';
    out += plain ? c : '_';
  }
  return out.substr(0, 200);
}

}  // namespace

// sodium_memzero is used because a plain memset before the object's end may be optimized away.
// Copying is deleted, so no second copy of the object needs the same care.
SigningKey::~SigningKey() { sodium_memzero(secret, sizeof secret); }

bool secretKeyEncrypted(std::string_view text) {
  unsigned char raw[kSecretBytes];
  // The comparison runs only after a successful decode; before that raw is uninitialized.
  const bool encrypted = decodeSecretFile(text, raw) && std::memcmp(raw + 2, kScrypt, 2) == 0;
  sodium_memzero(raw, sizeof raw);
  return encrypted;
}

SecretKeyLoad loadSecretKey(std::string_view text, std::string_view password, SigningKey* key,
                            std::string* error) {
  unsigned char raw[kSecretBytes];
  // Wipes the record on each of the returns below, so an added early return needs no cleanup of
  // its own.
  struct Wipe {
    unsigned char* p;
    ~Wipe() { sodium_memzero(p, kSecretBytes); }
  } wipe{raw};
  if (!decodeSecretFile(text, raw)) {
    *error = "not a minisign secret key file";
    return SecretKeyLoad::kMalformed;
  }
  const bool encrypted = std::memcmp(raw + 2, kScrypt, 2) == 0;
  // Two zero bytes mean no encryption, and other values than these and "Sc" stop here, before the
  // key number block is read as if it were plain.
  if (!encrypted && (raw[2] != 0 || raw[3] != 0)) {
    *error = "the secret key uses an unknown key-derivation algorithm";
    return SecretKeyLoad::kMalformed;
  }
  if (encrypted && !applyPassword(raw, password)) {
    *error = "the key cannot be decrypted (not enough memory for its scrypt limits?)";
    return SecretKeyLoad::kMalformed;
  }
  unsigned char checksum[kChecksumBytes];
  keyChecksum(raw, checksum);
  // Offset 54 + 72 = 126, the last 32 bytes of the record. For an encrypted key these have just
  // been decrypted as well.
  const unsigned char* stored = raw + kKeyNumOffset + 8 + 64;
  static const unsigned char kZero[kChecksumBytes] = {};
  // minisign leaves the checksum of an unencrypted key zero.
  const bool checksum_ok = std::memcmp(checksum, stored, kChecksumBytes) == 0 ||
                           (!encrypted && std::memcmp(stored, kZero, kChecksumBytes) == 0);
  // With encryption a mismatch is reported as a wrong password, since a damaged file and a wrong
  // password look the same at this point. Without encryption there is no password to blame, so the
  // file is malformed.
  if (!checksum_ok) {
    *error = encrypted ? "wrong password for this secret key" : "the secret key's checksum does not match";
    return encrypted ? SecretKeyLoad::kWrongPassword : SecretKeyLoad::kMalformed;
  }
  // The key is written only from here on, so a failed load leaves the caller's object as it was.
  std::memcpy(key->public_key.id, raw + kKeyNumOffset, 8);
  std::memcpy(key->secret, raw + kKeyNumOffset + 8, 64);
  // The public half is the last 32 bytes of an Ed25519 secret key.
  std::memcpy(key->public_key.key, key->secret + 32, kSignerKeySize);
  return SecretKeyLoad::kOk;
}

KeyProtection defaultKeyProtection() {
  return KeyProtection{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
                       crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

bool generateKeyPair(bool encrypt, std::string_view password, KeyProtection protection,
                     std::string* secret_file, SignerKey* public_key, std::string* error) {
  if (sodium_init() < 0) {
    *error = "the cryptography library cannot start";
    return false;
  }
  // The zeros matter for an unencrypted key: they stand for "no key derivation" at offset 2 and
  // for the empty checksum that loadSecretKey accepts.
  unsigned char raw[kSecretBytes] = {};
  std::memcpy(raw, "Ed", 2);
  std::memcpy(raw + 4, "B2", 2);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(pk, raw + kKeyNumOffset + 8);
  randombytes_buf(raw + kKeyNumOffset, 8);
  // The public key is copied out before encryption, because applyPassword scrambles the id inside
  // the record.
  std::memcpy(public_key->id, raw + kKeyNumOffset, 8);
  std::memcpy(public_key->key, pk, sizeof pk);
  if (encrypt) {
    std::memcpy(raw + 2, kScrypt, 2);
    randombytes_buf(raw + 6, 32);
    store64(raw + 38, protection.opslimit);
    store64(raw + 46, protection.memlimit);
    // The order is fixed: applyPassword reads the salt and limits stored above, and the checksum
    // has to be there before the XOR that covers it too.
    keyChecksum(raw, raw + kKeyNumOffset + 8 + 64);
    if (!applyPassword(raw, password)) {
      sodium_memzero(raw, sizeof raw);
      *error = "the key cannot be encrypted (not enough memory for scrypt?)";
      return false;
    }
  }
  // The macro counts the terminating zero: 158 bytes give 212 characters, so the string starts
  // with 213 and is cut back after encoding.
  std::string line(sodium_base64_ENCODED_LEN(kSecretBytes, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&line[0], line.size(), raw, kSecretBytes, sodium_base64_VARIANT_ORIGINAL);
  sodium_memzero(raw, sizeof raw);
  line.resize(std::strlen(line.c_str()));
  *secret_file = std::string(kUntrustedPrefix) +
                 (encrypt ? "minisign encrypted secret key" : "minisign secret key") + "\n" + line +
                 "\n";
  sodium_memzero(&line[0], line.size());
  return true;
}

MinisignSignature signDigest(const SigningKey& key, const unsigned char digest[kContentDigestSize],
                             std::string_view untrusted_comment, std::string_view trusted_comment) {
  MinisignSignature signature;
  std::memcpy(signature.key_id, key.public_key.id, kSignerKeyIdSize);
  // The signed message is the digest itself, not the file. sodium_init must have succeeded before,
  // which signPackageFile sees to for its own calls.
  crypto_sign_detached(signature.signature, nullptr, digest, kContentDigestSize, key.secret);
  signature.untrusted_comment = std::string(untrusted_comment);
  signature.trusted_comment = std::string(trusted_comment);
  // The second signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this signature; the untrusted comment stays uncovered. The length is given
  // explicitly because signature bytes may contain zeros.
  std::string global(reinterpret_cast<const char*>(signature.signature), kSignatureSize);
  global += signature.trusted_comment;
  crypto_sign_detached(signature.global_signature, nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key.secret);
  return signature;
}

bool signPackageFile(int fd, const SigningKey& key, std::string_view file_name,
                     std::string* detached, std::string* error) {
  if (sodium_init() < 0) {
    *error = "the cryptography library cannot start";
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = std::string("cannot read the package: ") + std::strerror(errno);
    return false;
  }
  // This size is both the end of the hashed range and the place of the block. An empty file skips
  // the loop, and its block starts at offset 0.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // One pass: the digest of the package so far is taken from a copy of
  // the state, which then goes on over the block for the detached
  // signature of the whole file.
  crypto_generichash_state whole;
  crypto_generichash_init(&whole, nullptr, 0, kContentDigestSize);
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kReadChunk]);
  for (uint64_t at = 0; at < size;) {
    const size_t want = size - at < kReadChunk ? static_cast<size_t>(size - at) : kReadChunk;
    const ssize_t n = ::pread(fd, chunk.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot read the package: ") + (n < 0 ? std::strerror(errno) : "it is shorter than its size");
      return false;
    }
    crypto_generichash_update(&whole, chunk.get(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  // Finishing a hash state ends its use, so the copy is finished and the original can still take
  // in the block.
  crypto_generichash_state before_block = whole;
  unsigned char digest[kContentDigestSize];
  crypto_generichash_final(&before_block, digest, sizeof digest);

  const std::string trusted = "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                              "\tfile:" + commentFileName(file_name) + "\thashed";
  const std::string id = signerKeyId(key.public_key);
  const std::string block = formatSignatureBlock(
      key.public_key, signDigest(key, digest, "signature from tolva-pack secret key " + id, trusted));
  // Written at an explicit offset, so the descriptor's own position plays no part and need not be
  // at the end.
  if (!pwriteAll(fd, block.data(), block.size(), size)) {
    *error = std::string("cannot append the signature block: ") + std::strerror(errno);
    return false;
  }
  // The block is hashed from memory once it is written, which spares reading it back. The detached
  // text is assigned last, so on failure the caller's string is untouched.
  crypto_generichash_update(&whole, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  crypto_generichash_final(&whole, digest, sizeof digest);
  *detached = formatMinisignSignature(
      signDigest(key, digest, "signature from tolva-pack secret key " + id, trusted));
  return true;
}
