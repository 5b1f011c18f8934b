// Bounded text functions. Every copy into a fixed-size buffer in the
// product goes through these: they always terminate a destination of size
// at least 1 and never write past size bytes.
#ifndef TOLVA_TUTILS_STRING_H
#define TOLVA_TUTILS_STRING_H

#include <cstdarg>

// Copies at most size - 1 characters of src into dst and terminates it.
// Returns the number of characters written plus one, 0 when size < 1.
// A null src copies the empty text.
int tutils_strcpy_n(char* dst, const char* src, int size);

// Appends src to dst so that the whole text stays within size bytes.
// Returns the number of characters appended plus one, 0 when dst already
// fills size (no terminator within size).
int tutils_strcat_n(char* dst, const char* src, int size);

// Formats into at most size - 1 characters. Returns the formatted length,
// or -1 when the text did not fit (dst then holds the cut text).
int tutils_sprintf_n(char* dst, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int tutils_vsprintf_n(char* dst, int size, const char* format, va_list args);

#endif  // TOLVA_TUTILS_STRING_H
