// PList: the growable list that holds the engine's file records, install
// types and packed-file table. It grows by exactly step elements when full,
// so a list with step 0 can only stay empty (Add then fails).
#ifndef TOLVA_PLIST_H
#define TOLVA_PLIST_H

#include <cassert>
#include <cstdlib>
#include <new>
#include <utility>

#include "array_storage.h"

template <class T>
class PList {
 public:
  explicit PList(int step = 5) : step_(step) {}
  virtual ~PList() { Release(); }

  // Deep copies; moving steals the elements.
  PList(const PList& other) : step_(other.step_) { CopyFrom(other); }
  PList& operator=(const PList& other) {
    if (this != &other) {
      PList tmp(other);
      Swap(tmp);
    }
    return *this;
  }
  PList(PList&& other) noexcept : step_(other.step_) { Swap(other); }
  PList& operator=(PList&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }

  virtual T* GetBuf() { return elements_; }
  virtual int Count() const { return count_; }
  const T* GetBuf() const { return elements_; }
  int Capacity() const { return capacity_; }
  int Step() const { return step_; }
  bool empty() const { return count_ == 0; }

  T& operator[](int i) {
    assert(i >= 0 && i < count_);
    return elements_[i];
  }
  const T& operator[](int i) const {
    assert(i >= 0 && i < count_);
    return elements_[i];
  }
  // Null for an index outside 0..Count()-1.
  T* At(int i) { return (i >= 0 && i < count_) ? elements_ + i : nullptr; }
  const T* At(int i) const { return (i >= 0 && i < count_) ? elements_ + i : nullptr; }

  // Appends a copy; returns its index, or -1 when the list cannot grow
  // (step below 1). Allocation failure throws std::bad_alloc.
  int Add(const T& value) {
    if (count_ == capacity_) {
      if (step_ < 1) return -1;
      T copy(value);  // value may live inside this list
      Grow();
      new (elements_ + count_) T(std::move(copy));
    } else {
      new (elements_ + count_) T(value);
    }
    return count_++;
  }

  // Makes room for exactly n elements when the list holds fewer slots, so a
  // reader that knows its count moves the records once instead of every
  // step elements; later growth is by step again. Allocation failure
  // throws std::bad_alloc.
  void Reserve(int n) {
    if (n > capacity_) Reallocate(n);
  }

  // Removes the element at index, closing the gap. False when outside.
  bool Delete(int i) {
    if (i < 0 || i >= count_) return false;
    TUtils::detail::EraseElement(elements_, count_, i);
    --count_;
    return true;
  }

  // Drops the elements, keeping the capacity.
  void Clear() {
    TUtils::detail::DestroyElements(elements_, count_);
    count_ = 0;
  }
  // Drops the elements and the array.
  void Release() {
    Clear();
    std::free(elements_);
    elements_ = nullptr;
    capacity_ = 0;
  }

  void Swap(PList& other) noexcept {
    std::swap(elements_, other.elements_);
    std::swap(capacity_, other.capacity_);
    std::swap(count_, other.count_);
    std::swap(step_, other.step_);
  }

 private:
  void Grow() { Reallocate(capacity_ + step_); }

  void Reallocate(int new_capacity) {
    elements_ = TUtils::detail::RelocateElements(elements_, count_, new_capacity);
    capacity_ = new_capacity;
  }

  void CopyFrom(const PList& other) {
    if (other.count_ == 0) return;
    Reallocate(other.capacity_);
    try {
      TUtils::detail::CopyConstructElements(elements_, other.elements_, other.count_, count_);
    } catch (...) {
      Release();
      throw;
    }
  }

  T* elements_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int step_ = 5;
};

#endif  // TOLVA_PLIST_H
