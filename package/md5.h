// MD5 message digest (RFC 1321). The launcher hashes the whole package
// with it before it trusts the payload, and the install run compares
// packed files with files already on disk. It detects damage only; it is
// not a protection against anyone who can write the package.
#ifndef TOLVA_MD5_H
#define TOLVA_MD5_H

#include <cstdint>

// The RFC 1321 context: four state words, the message length in bits
// (low word first) and the partial block not yet hashed. A default-built
// context is in the initial state.
struct MD5Context {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint32_t count[2] = {0, 0};
  unsigned char buffer[64] = {};
};

// Puts the context back into the initial state.
void MD5Init(MD5Context* context);

// Hashes length more bytes of the message. data may be null when length
// is 0.
void MD5Update(MD5Context* context, const void* data, uint32_t length);

// Pads the message, writes the 16-byte digest (in its usual byte order)
// and wipes the context, which must be re-initialised before reuse.
void MD5Final(unsigned char digest[16], MD5Context* context);

// Runs the compression function over one 64-byte block.
void MD5Transform(uint32_t state[4], const unsigned char block[64]);

// Digest of length bytes of buffer. A negative length hashes nothing.
void CalcMD5Buf(const void* buffer, int length, unsigned char digest[16]);

#endif  // TOLVA_MD5_H
