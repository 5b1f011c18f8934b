// Making keys and signing packages, for tolva-pack. Secret keys are
// minisign's files: "Ed", the key-derivation algorithm ("Sc" for scrypt,
// two zero bytes for an unencrypted key), "B2", a 32-byte salt, the
// scrypt limits (u64 LE each), then the key id, the 64-byte Ed25519
// secret key and a 32-byte BLAKE2b checksum, those 104 bytes XORed with
// the scrypt stream of the password when encrypted.
#ifndef TOLVA_PACKAGE_SIGNING_H
#define TOLVA_PACKAGE_SIGNING_H

#include <cstdint>
#include <string>
#include <string_view>

#include "package_signature.h"

// A loaded secret key; wiped when destroyed.
struct SigningKey {
  SignerKey public_key;
  unsigned char secret[64] = {};  // Ed25519 secret key (seed and public key)
  SigningKey() = default;
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
};

// Whether the secret key file text is password-protected; false for an
// unencrypted or unreadable one.
bool secretKeyEncrypted(std::string_view text);

enum class SecretKeyLoad { kOk, kMalformed, kWrongPassword };

// Loads a secret key file's text; password is used only for an encrypted
// key. kWrongPassword when the checksum does not match after decryption.
SecretKeyLoad loadSecretKey(std::string_view text, std::string_view password, SigningKey* key,
                            std::string* error);

// scrypt limits of minisign's own keys; tests pass smaller ones.
struct KeyProtection {
  uint64_t opslimit;
  uint64_t memlimit;
};
KeyProtection defaultKeyProtection();

// Makes a key pair: the secret key file's text (encrypted with password
// unless encrypt is false) and the public key. False when the library
// cannot derive the key.
bool generateKeyPair(bool encrypt, std::string_view password, KeyProtection protection,
                     std::string* secret_file, SignerKey* public_key, std::string* error);

// Signs a BLAKE2b-512 digest with a trusted comment (no line breaks).
MinisignSignature signDigest(const SigningKey& key, const unsigned char digest[kContentDigestSize],
                             std::string_view untrusted_comment, std::string_view trusted_comment);

// Signs the package open on fd (read and written with pread/pwrite):
// appends the signature block after its last byte and gives the text of
// the detached minisign signature of the whole signed file (block
// included), for "OUT.minisig". The file is read once. False with the
// reason; the file may then hold part of a block.
bool signPackageFile(int fd, const SigningKey& key, std::string_view file_name,
                     std::string* detached, std::string* error);

#endif  // TOLVA_PACKAGE_SIGNING_H
