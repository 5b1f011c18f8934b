// MD5 written from the algorithm of RFC 1321. The transform is straight
// line code with the round constants inlined and reads its 16 words
// straight from the caller's bytes, so hashing a large buffer copies
// nothing; only a partial block at either end goes through the context's
// buffer.
#include "md5.h"

#include <cstring>

#include "package_internal.h"

namespace {

using package_internal::load32le;
using package_internal::store32le;


// s must lie between 1 and 31: a shift of a 32-bit value by 0 here would also shift right by 32,
// which C++ leaves undefined. The steps below pass 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The auxiliary functions F, H and I, F in a form that needs one
// operation less than the textbook one but gives the same bits; G is
// written out in its step below.
inline uint32_t fF(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t fH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t fI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step replaces only a; b, c and d are read. The callers rotate the argument order from step
// to step (a, then d, c, b), so the word just computed becomes the b input of the next step
// without any moves between variables.
inline void stepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t k) {
  a = rotl(a + x + k + fF(b, c, d), s) + b;
}
// G split into two independent terms, so the additions do not wait for
// the whole function value.
inline void stepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t k) {
  // The two masked terms can never both have a bit set in the same place, because one needs d to
  // be 1 there and the other needs it to be 0. Adding them therefore carries nothing and equals
  // OR-ing them.
  a = rotl(a + x + k + (c & ~d) + (b & d), s) + b;
}
inline void stepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t k) {
  a = rotl(a + x + k + fH(b, c, d), s) + b;
}
inline void stepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t k) {
  a = rotl(a + x + k + fI(b, c, d), s) + b;
}

// Hashes count consecutive 64-byte blocks, keeping the state in registers
// between blocks.
void transformBlocks(uint32_t state[4], const unsigned char* p, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, p += 64) {
    // All sixteen words are decoded before the first step. load32le copies the bytes out and fixes
    // their order, so p needs no alignment and the result is the same on big-endian machines.
    const uint32_t x0 = load32le(p), x1 = load32le(p + 4), x2 = load32le(p + 8),
                   x3 = load32le(p + 12), x4 = load32le(p + 16), x5 = load32le(p + 20),
                   x6 = load32le(p + 24), x7 = load32le(p + 28), x8 = load32le(p + 32),
                   x9 = load32le(p + 36), x10 = load32le(p + 40), x11 = load32le(p + 44),
                   x12 = load32le(p + 48), x13 = load32le(p + 52), x14 = load32le(p + 56),
                   x15 = load32le(p + 60);
    // The state before the block, added back after the 64 steps. Without that addition the steps
    // could be run backwards from the result.
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    // Round 1 takes the words in order, x0 to x15. The order of the steps is fixed, since each one
    // depends on the result of the step before it.
    stepF(a, b, c, d, x0, 7, 0xd76aa478u);
    stepF(d, a, b, c, x1, 12, 0xe8c7b756u);
    stepF(c, d, a, b, x2, 17, 0x242070dbu);
    stepF(b, c, d, a, x3, 22, 0xc1bdceeeu);
    stepF(a, b, c, d, x4, 7, 0xf57c0fafu);
    stepF(d, a, b, c, x5, 12, 0x4787c62au);
    stepF(c, d, a, b, x6, 17, 0xa8304613u);
    stepF(b, c, d, a, x7, 22, 0xfd469501u);
    stepF(a, b, c, d, x8, 7, 0x698098d8u);
    stepF(d, a, b, c, x9, 12, 0x8b44f7afu);
    stepF(c, d, a, b, x10, 17, 0xffff5bb1u);
    stepF(b, c, d, a, x11, 22, 0x895cd7beu);
    stepF(a, b, c, d, x12, 7, 0x6b901122u);
    stepF(d, a, b, c, x13, 12, 0xfd987193u);
    stepF(c, d, a, b, x14, 17, 0xa679438eu);
    stepF(b, c, d, a, x15, 22, 0x49b40821u);

    // Round 2 starts at word 1 and moves on by 5 modulo 16: 1, 6, 11, 0, 5 and so on, which visits
    // each word once.
    stepG(a, b, c, d, x1, 5, 0xf61e2562u);
    stepG(d, a, b, c, x6, 9, 0xc040b340u);
    stepG(c, d, a, b, x11, 14, 0x265e5a51u);
    stepG(b, c, d, a, x0, 20, 0xe9b6c7aau);
    stepG(a, b, c, d, x5, 5, 0xd62f105du);
    stepG(d, a, b, c, x10, 9, 0x02441453u);
    stepG(c, d, a, b, x15, 14, 0xd8a1e681u);
    stepG(b, c, d, a, x4, 20, 0xe7d3fbc8u);
    stepG(a, b, c, d, x9, 5, 0x21e1cde6u);
    stepG(d, a, b, c, x14, 9, 0xc33707d6u);
    stepG(c, d, a, b, x3, 14, 0xf4d50d87u);
    stepG(b, c, d, a, x8, 20, 0x455a14edu);
    stepG(a, b, c, d, x13, 5, 0xa9e3e905u);
    stepG(d, a, b, c, x2, 9, 0xfcefa3f8u);
    stepG(c, d, a, b, x7, 14, 0x676f02d9u);
    stepG(b, c, d, a, x12, 20, 0x8d2a4c8au);

    // Round 3 starts at word 5 and moves on by 3 modulo 16: 5, 8, 11, 14, 1.
    stepH(a, b, c, d, x5, 4, 0xfffa3942u);
    stepH(d, a, b, c, x8, 11, 0x8771f681u);
    stepH(c, d, a, b, x11, 16, 0x6d9d6122u);
    stepH(b, c, d, a, x14, 23, 0xfde5380cu);
    stepH(a, b, c, d, x1, 4, 0xa4beea44u);
    stepH(d, a, b, c, x4, 11, 0x4bdecfa9u);
    stepH(c, d, a, b, x7, 16, 0xf6bb4b60u);
    stepH(b, c, d, a, x10, 23, 0xbebfbc70u);
    stepH(a, b, c, d, x13, 4, 0x289b7ec6u);
    stepH(d, a, b, c, x0, 11, 0xeaa127fau);
    stepH(c, d, a, b, x3, 16, 0xd4ef3085u);
    stepH(b, c, d, a, x6, 23, 0x04881d05u);
    stepH(a, b, c, d, x9, 4, 0xd9d4d039u);
    stepH(d, a, b, c, x12, 11, 0xe6db99e5u);
    stepH(c, d, a, b, x15, 16, 0x1fa27cf8u);
    stepH(b, c, d, a, x2, 23, 0xc4ac5665u);

    // Round 4 starts at word 0 and moves on by 7 modulo 16: 0, 7, 14, 5, 12.
    stepI(a, b, c, d, x0, 6, 0xf4292244u);
    stepI(d, a, b, c, x7, 10, 0x432aff97u);
    stepI(c, d, a, b, x14, 15, 0xab9423a7u);
    stepI(b, c, d, a, x5, 21, 0xfc93a039u);
    stepI(a, b, c, d, x12, 6, 0x655b59c3u);
    stepI(d, a, b, c, x3, 10, 0x8f0ccc92u);
    stepI(c, d, a, b, x10, 15, 0xffeff47du);
    stepI(b, c, d, a, x1, 21, 0x85845dd1u);
    stepI(a, b, c, d, x8, 6, 0x6fa87e4fu);
    stepI(d, a, b, c, x15, 10, 0xfe2ce6e0u);
    stepI(c, d, a, b, x6, 15, 0xa3014314u);
    stepI(b, c, d, a, x13, 21, 0x4e0811a1u);
    stepI(a, b, c, d, x4, 6, 0xf7537e82u);
    stepI(d, a, b, c, x11, 10, 0xbd3af235u);
    stepI(c, d, a, b, x2, 15, 0x2ad7d2bbu);
    stepI(b, c, d, a, x9, 21, 0xeb86d391u);

    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

}  // namespace

// Assigning a default-built context restores the start words and clears the count and the buffer
// together.
void MD5Init(MD5Context* context) { *context = MD5Context(); }

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
  transformBlocks(state, block, 1);
}

void MD5Update(MD5Context* context, const void* data, uint32_t length) {
  // Leaving early keeps a null data pointer away from the pointer arithmetic and memcpy below.
  if (length == 0) return;
  const unsigned char* input = static_cast<const unsigned char*>(data);
  // Number of bytes waiting in the buffer, taken from the bit count: 24 bits give 3. It has to be
  // read before the count is advanced.
  uint32_t index = (context->count[0] >> 3) & 0x3f;
  // The 64-bit bit count is kept in two halves. The shift drops the top three bits of length,
  // which length >> 29 adds to the high half below; a sum smaller than the old low half means it
  // wrapped. With 0xFFFFFFF8 in the low half, one more byte gives 0 and carries 1.
  const uint32_t low = context->count[0] + (length << 3);
  if (low < context->count[0]) ++context->count[1];
  context->count[0] = low;
  context->count[1] += length >> 29;

  uint32_t done = 0;
  if (index != 0) {
    const uint32_t fill = 64 - index;
    // Strictly less: when length equals fill the block is complete and must be hashed now, because
    // an index of 0 is read as an empty buffer next time.
    if (length < fill) {
      std::memcpy(context->buffer + index, input, length);
      return;
    }
    std::memcpy(context->buffer + index, input, fill);
    transformBlocks(context->state, context->buffer, 1);
    done = fill;
  }
  // With 10 bytes waiting and 200 new ones, 54 fill the buffer, two whole blocks follow and 18
  // bytes are left, matching (10 + 200) % 64. The count may be 0, which leaves the state as it is.
  const uint32_t blocks = (length - done) / 64;
  transformBlocks(context->state, input + done, blocks);
  done += blocks * 64;
  if (done < length) std::memcpy(context->buffer, input + done, length - done);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned char bits[8];
  // The length is saved before padding, because the MD5Update calls below count the padding as
  // well.
  store32le(bits, context->count[0]);
  store32le(bits + 4, context->count[1]);
  static const unsigned char kPadding[64] = {0x80};
  const uint32_t index = (context->count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes, and always adds at least the
  // 0x80 byte. An index of 55 gives 1, while 56 gives 64 and spills into another block.
  const uint32_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, pad);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) store32le(digest + 4 * i, context->state[i]);
  // Leave nothing of the message behind in the context.
  volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(context);
  // The volatile access keeps these stores from being dropped as dead when the context is about to
  // go out of scope, as it is in CalcMD5Buf. The state words become zero too, not the start
  // values.
  for (size_t i = 0; i < sizeof(*context); ++i) wipe[i] = 0;
}

void CalcMD5Buf(const void* buffer, int length, unsigned char digest[16]) {
  MD5Context context;
  // The sign is tested before the cast, since -5 would turn into a length of 4294967291.
  if (length > 0) MD5Update(&context, buffer, static_cast<uint32_t>(length));
  MD5Final(digest, &context);
}
