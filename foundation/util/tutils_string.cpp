// Bounded text functions; see tutils_string.h for the contract.
#include "tutils_string.h"

#include <cstdio>
#include <cstring>

int tutils_strcpy_n(char* dst, const char* src, int size) {
  if (dst == nullptr || size < 1) return 0;
  if (src == nullptr) src = "";
  int n = 0;
  // The room test comes first, so src is read for at most size - 1 characters and needs no
  // terminator when it is at least that long.
  while (n < size - 1 && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n + 1;
}

int tutils_strcat_n(char* dst, const char* src, int size) {
  if (dst == nullptr || size < 1) return 0;
  const void* end = std::memchr(dst, '\0', static_cast<size_t>(size));
  if (end == nullptr) return 0;
  int used = static_cast<int>(static_cast<const char*>(end) - dst);
  // A dst with room only for its terminator takes nothing: "abcde" in 6 bytes gives used 5 and
  // returns 0.
  if (used >= size - 1) return 0;
  return tutils_strcpy_n(dst + used, src, size - used);
}

int tutils_vsprintf_n(char* dst, int size, const char* format, va_list args) {
  if (dst == nullptr || size < 1 || format == nullptr) return -1;
  int n = std::vsnprintf(dst, static_cast<size_t>(size), format, args);
  if (n < 0) {
    dst[0] = '\0';
    return -1;
  }
  // vsnprintf returns the length of the uncut text, so n == size already means one character was
  // lost.
  return n < size ? n : -1;
}

int tutils_sprintf_n(char* dst, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = tutils_vsprintf_n(dst, size, format, args);
  va_end(args);
  return n;
}
