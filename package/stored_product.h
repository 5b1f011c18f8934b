// The product package inside a launcher package. When the package users
// run keeps its product package as a stored record (aliased "binary"),
// the launcher hands the front-end that record in place instead of a
// copy: the path it passes names the package the launcher verified, and
// the engine finds the product package's bytes in it here.
//
// Kept apart from payload.cpp: finding the payload offset reads the
// marker text that must occur only once in a launcher image, and the
// launcher does not link this file.
#ifndef TOLVA_STORED_PRODUCT_H
#define TOLVA_STORED_PRODUCT_H

#include <cstdint>

// Alias of the product package in a launcher package.
constexpr char kProductAlias[] = "binary";

// Looks into the open file fd (read with pread only): when it is a
// launcher package (no payload header at offset 0, a payload found the
// way the launcher finds its own, without a solid container) whose last
// record aliased "binary" is a stored record, sets [*begin, *end) to that
// record's bytes and returns 0. Returns 1 when fd holds nothing of the
// kind (a payload at offset 0, no launcher image or payload, a solid
// payload, no "binary" record or one that is not stored), so the file is
// to be read as it is; a negative payload code (payload.h) when the
// launcher package's own payload is damaged.
int FindStoredProduct(int fd, int64_t* begin, int64_t* end);

#endif  // TOLVA_STORED_PRODUCT_H
