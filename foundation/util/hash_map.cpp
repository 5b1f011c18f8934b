// The lookup3 little-endian hash and the bucket-count primes of HashMap.
// The hash assembles its words byte by byte: slower than reading aligned
// words, but it never reads a byte past the key, whatever its alignment.
#include "hash_map.h"

namespace TUtils {

// Must stay in ascending order: hashMapPrimeIndexFor takes the first fit, and HashMap grows or
// shrinks by moving one index up or down.
const unsigned int kHashMapPrimes[] = {
    13,       29,       59,        127,       257,       521,       1049,
    2099,     4201,     8419,      16843,     33703,     67409,     134837,
    269683,   539389,   1078787,   2157587,   4315183,   8630387,   17260781,
    34521589, 69043189, 138086407, 276172823, 552345671, 1104691373};
const int kHashMapPrimeCount = static_cast<int>(sizeof kHashMapPrimes / sizeof kHashMapPrimes[0]);

// A hint of 1024 passes 521 and stops at 1049, index 6. Zero and negative hints give index 0.
int hashMapPrimeIndexFor(long long hint) {
  for (int i = 0; i < kHashMapPrimeCount; ++i)
    if (static_cast<long long>(kHashMapPrimes[i]) >= hint) return i;
  return kHashMapPrimeCount - 1;
}

namespace {

// k must be 1 to 31; a shift by 32 would be undefined.
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

struct Plain {
  uint32_t operator()(unsigned char c) const { return c; }
};
// Folds the same range as HashMap::equal does for case-blind maps. If the two differed, equal keys
// could land in different buckets and not be found.
struct Folded {
  uint32_t operator()(unsigned char c) const { return (c >= 'A' && c <= 'Z') ? c + 32u : c; }
};

// Little-endian word of up to four bytes (missing bytes count as zero).
template <class Byte>
inline uint32_t Word(const unsigned char* k, size_t n, Byte byte) {
  uint32_t w = 0;
  // byte() returns uint32_t, so the shift by 24 stays unsigned.
  for (size_t i = 0; i < n && i < 4; ++i) w |= byte(k[i]) << (8 * i);
  return w;
}

template <class Byte>
uint32_t Hash(const void* key, size_t length, uint32_t initval, Byte byte) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + initval;
  const unsigned char* k = static_cast<const unsigned char*>(key);
  // Strictly greater, so a final block of exactly 12 bytes goes to Final instead of Mix: 24 bytes
  // take one Mix round and leave 12.
  while (length > 12) {
    a += Word(k, 4, byte);
    b += Word(k + 4, 4, byte);
    c += Word(k + 8, 4, byte);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // Reached only for an empty key, because the loop leaves 1 to 12 bytes of any other.
  if (length == 0) return c;
  a += Word(k, length, byte);
  if (length > 4) b += Word(k + 4, length - 4, byte);
  if (length > 8) c += Word(k + 8, length - 8, byte);
  Final(a, b, c);
  return c;
}

}  // namespace

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
  return Hash(key, length, initval, Plain());
}

uint32_t hashlittle_nocase(const void* key, size_t length, uint32_t initval) {
  return Hash(key, length, initval, Folded());
}

}  // namespace TUtils
