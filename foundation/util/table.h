// TUtils::Table: the growable array that almost every record list of the
// installer lives in. Elements are addressed by index; an index stays valid
// across growth, an element's address does not (growth moves the elements
// into a new array).
#ifndef TOLVA_TABLE_H
#define TOLVA_TABLE_H

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "array_storage.h"

namespace TUtils {

// T: element type (any copyable or movable type; elements are constructed
// in place, so records holding CharStrings are fine).
// step: growth step. With step > 0 the capacity grows to the smallest
// multiple of step above the needed count (needed + step - needed % step:
// 1 -> 100, 100 -> 200 for step 100). With step <= 0 the capacity doubles,
// starting from the needed count when the table was empty.
//
// Copying a table copies every element (deep copy); moving steals the
// array. Allocation failure throws std::bad_alloc.
template <class T, int step = 100>
class Table {
 public:
  Table() = default;
  ~Table() { release(); }

  Table(const Table& other) { copyFrom(other); }
  Table& operator=(const Table& other) {
    if (this != &other) {
      Table tmp(other);
      swap(tmp);
    }
    return *this;
  }
  Table(Table&& other) noexcept { swap(other); }
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      release();
      swap(other);
    }
    return *this;
  }

  void swap(Table& other) noexcept {
    std::swap(elements_, other.elements_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
  }

  int Count() const { return count_; }
  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  int Capacity() const { return capacity_; }
  static constexpr int Step() { return step; }

  // Unchecked in release builds; ids outside 0..Count()-1 are a caller bug.
  T& operator[](int i) {
    assert(i >= 0 && i < count_);
    return elements_[i];
  }
  const T& operator[](int i) const {
    assert(i >= 0 && i < count_);
    return elements_[i];
  }
  // Null for an id outside 0..Count()-1.
  T* At(int i) { return (i >= 0 && i < count_) ? elements_ + i : nullptr; }
  const T* At(int i) const { return (i >= 0 && i < count_) ? elements_ + i : nullptr; }

  T* GetBuf() { return elements_; }
  const T* GetBuf() const { return elements_; }
  T* begin() { return elements_; }
  T* end() { return elements_ + count_; }
  const T* begin() const { return elements_; }
  const T* end() const { return elements_ + count_; }
  T& Last() { return (*this)[count_ - 1]; }
  const T& Last() const { return (*this)[count_ - 1]; }

  // Appends a copy; returns the new element's id.
  int Add(const T& value) {
    if (count_ == capacity_) {
      T copy(value);  // value may live inside this table
      grow(count_ + 1);
      new (elements_ + count_) T(std::move(copy));
    } else {
      new (elements_ + count_) T(value);
    }
    return count_++;
  }
  int Add(T&& value) {
    if (count_ == capacity_) {
      T moved(std::move(value));
      grow(count_ + 1);
      new (elements_ + count_) T(std::move(moved));
    } else {
      new (elements_ + count_) T(std::move(value));
    }
    return count_++;
  }
  // Appends a value-initialised element (zeroed for plain records).
  int AddEmpty() {
    if (count_ == capacity_) grow(count_ + 1);
    new (elements_ + count_) T();
    return count_++;
  }
  int append(const T& value) { return Add(value); }
  int append(T&& value) { return Add(std::move(value)); }
  void push_back(const T& value) { Add(value); }
  void push_back(T&& value) { Add(std::move(value)); }

  // Inserts before id (0..Count()); returns id, or -1 for an id outside.
  int Insert(int id, const T& value) {
    if (id < 0 || id > count_) return -1;
    T copy(value);
    AddEmpty();
    for (int i = count_ - 1; i > id; --i) elements_[i] = std::move(elements_[i - 1]);
    elements_[id] = std::move(copy);
    return id;
  }

  // Removes the element with that id and closes the gap (later ids move
  // down by one). False for an id outside 0..Count()-1.
  bool Delete(int id) {
    if (id < 0 || id >= count_) return false;
    detail::EraseElement(elements_, count_, id);
    --count_;
    return true;
  }

  // Drops the elements; the capacity is kept for reuse.
  void clear() {
    detail::DestroyElements(elements_, count_);
    count_ = 0;
  }
  void Clear() { clear(); }
  // Drops the elements and the array.
  void release() {
    clear();
    std::free(elements_);
    elements_ = nullptr;
    capacity_ = 0;
  }

  // Makes room for exactly n elements when the table holds fewer slots, so
  // a reader that knows its count allocates once and no more than it needs;
  // later growth follows the table's rule again.
  void Reserve(int n) {
    if (n > capacity_) {
      elements_ = detail::RelocateElements(elements_, count_, n);
      capacity_ = n;
    }
  }

  // The capacity the growth rule gives for needed elements, starting from
  // capacity current.
  static int GrownCapacity(int current, int needed) {
    if (step > 0) return needed + step - needed % step;
    if (current <= 0) return needed;
    long long cap = current;
    while (cap < needed) cap *= 2;
    return cap > 0x7fffffff ? 0x7fffffff : static_cast<int>(cap);
  }

 private:
  void grow(int needed) {
    int new_capacity = GrownCapacity(capacity_, needed);
    elements_ = detail::RelocateElements(elements_, count_, new_capacity);
    capacity_ = new_capacity;
  }

  void copyFrom(const Table& other) {
    if (other.count_ == 0) return;
    grow(other.count_);
    try {
      detail::CopyConstructElements(elements_, other.elements_, other.count_, count_);
    } catch (...) {
      release();
      throw;
    }
  }

  T* elements_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace TUtils

#endif  // TOLVA_TABLE_H
