// Raw element storage shared by the growable containers (TUtils::Table and
// PList): a malloc'ed array whose first count slots hold live elements.
// The containers differ only in their growth rules, which stay with them.
#ifndef TOLVA_ARRAY_STORAGE_H
#define TOLVA_ARRAY_STORAGE_H

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace TUtils {
namespace detail {

// Moves the count live elements of elements into a new array of capacity
// slots, releases the old array and returns the new one. Throws
// std::bad_alloc, leaving elements untouched, when nothing can be allocated.
template <class T>
T* RelocateElements(T* elements, int count, int capacity) {
  if constexpr (std::is_trivially_copyable_v<T>) {
    // Plain records move as bytes; realloc can grow a large array in place
    // (or by remapping pages), so a table that grows by a fixed step does
    // not copy all of its records at every step.
    void* raw = std::realloc(elements, sizeof(T) * static_cast<size_t>(capacity > 0 ? capacity : 1));
    if (raw == nullptr) throw std::bad_alloc();
    (void)count;
    return static_cast<T*>(raw);
  } else {
    void* raw = std::malloc(sizeof(T) * static_cast<size_t>(capacity));
    if (raw == nullptr) throw std::bad_alloc();
    T* fresh = static_cast<T*>(raw);
    for (int i = 0; i < count; ++i) {
      new (fresh + i) T(std::move(elements[i]));
      elements[i].~T();
    }
    std::free(elements);
    return fresh;
  }
}

// Copy-constructs source[0..n) into the empty slots of dest, counting each
// finished element in count so that a throwing copy leaves exactly the
// finished ones for the caller to destroy.
template <class T>
void CopyConstructElements(T* dest, const T* source, int n, int& count) {
  for (int i = 0; i < n; ++i) {
    new (dest + i) T(source[i]);
    ++count;
  }
}

// Removes the element at index i of the count live ones, closing the gap;
// the caller drops its count by one.
template <class T>
void EraseElement(T* elements, int count, int i) {
  for (int k = i; k + 1 < count; ++k) elements[k] = std::move(elements[k + 1]);
  elements[count - 1].~T();
}

template <class T>
void DestroyElements(T* elements, int count) {
  for (int i = 0; i < count; ++i) elements[i].~T();
}

}  // namespace detail
}  // namespace TUtils

#endif  // TOLVA_ARRAY_STORAGE_H
