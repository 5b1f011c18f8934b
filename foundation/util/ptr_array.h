// TUtils::PtrArray: a shared, reference-counted array, used for file
// contents fetched from the payload or read from disk. Copies of a handle
// share the data; the last reference releases it. The data is not copied
// on write: every holder sees changes made through any handle. TUtils::Ptr
// is the same idea for one object.
#ifndef TOLVA_PTR_ARRAY_H
#define TOLVA_PTR_ARRAY_H

#include <cassert>
#include <cstddef>
#include <new>
#include <utility>

namespace TUtils {

// Owns the array (allocated with new[]) and counts the handles sharing it.
template <class T>
class RefCounter {
 public:
  explicit RefCounter(T* data) : data_(data) {}
  ~RefCounter() { delete[] data_; }
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;

  void AddRef() { ++refs_; }
  // Returns the remaining reference count.
  int Release() { return --refs_; }
  int Count() const { return refs_; }

 private:
  T* data_;
  int refs_ = 1;
};

template <class T>
class PtrArray {
 public:
  PtrArray() = default;
  PtrArray(const PtrArray& other)
      : data_(other.data_), counter_(other.counter_), count_(other.count_) {
    if (counter_ != nullptr) counter_->AddRef();
  }
  PtrArray(PtrArray&& other) noexcept { swap(other); }
  PtrArray& operator=(const PtrArray& other) {
    if (this != &other) {
      PtrArray tmp(other);
      swap(tmp);
    }
    return *this;
  }
  PtrArray& operator=(PtrArray&& other) noexcept {
    if (this != &other) {
      freeMem();
      swap(other);
    }
    return *this;
  }
  ~PtrArray() { freeMem(); }

  void swap(PtrArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(counter_, other.counter_);
    std::swap(count_, other.count_);
  }

  // Replaces the content by a new default-initialised array of n elements
  // (uninitialised bytes for plain types) held by this handle alone.
  // Returns the data, or null for n < 1 (the handle is then empty).
  // Allocation failure throws std::bad_alloc and leaves the handle empty.
  T* allocArray(int n) {
    freeMem();
    if (n < 1) return nullptr;
    T* data = new T[static_cast<size_t>(n)];
    RefCounter<T>* counter;
    try {
      counter = new RefCounter<T>(data);
    } catch (...) {
      delete[] data;
      throw;
    }
    data_ = data;
    counter_ = counter;
    count_ = n;
    return data_;
  }

  // Takes ownership of data (allocated with new[], n elements).
  void adopt(T* data, int n) {
    freeMem();
    if (data == nullptr) return;
    try {
      counter_ = new RefCounter<T>(data);
    } catch (...) {
      delete[] data;
      throw;
    }
    data_ = data;
    count_ = n;
  }

  // Drops this handle's reference; the last one releases the data. The
  // handle is empty afterwards.
  void freeMem() {
    if (counter_ != nullptr) dropRef(counter_);
    data_ = nullptr;
    counter_ = nullptr;
    count_ = 0;
  }

  // Lowers the element count seen through this handle (e.g. after a short
  // read); the allocation is unchanged. Ignored outside 0..size().
  void setCount(int n) {
    if (n >= 0 && n <= count_) count_ = n;
  }

  T* get() const { return data_; }
  T* GetBuf() const { return data_; }
  int size() const { return count_; }
  int Count() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool isNull() const { return data_ == nullptr; }
  int refCount() const { return counter_ != nullptr ? counter_->Count() : 0; }
  T& operator[](int i) const {
    assert(i >= 0 && i < count_);
    return data_[i];
  }

 private:
  // Kept out of line: inlined, the compiler cannot see that a shared
  // counter outlives this release and warns about later reads through the
  // other handles.
  __attribute__((noinline)) static void dropRef(RefCounter<T>* counter) {
    if (counter->Release() == 0) delete counter;
  }

  T* data_ = nullptr;
  RefCounter<T>* counter_ = nullptr;
  int count_ = 0;
};

// A shared owner of one heap object (allocated with new). The reference
// count lives in a separately allocated int; the last owner deletes the
// object. Not thread-safe, like everything in the engine.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  explicit Ptr(T* object) { reset(object); }
  Ptr(const Ptr& other) : object_(other.object_), refs_(other.refs_) {
    if (refs_ != nullptr) ++*refs_;
  }
  Ptr(Ptr&& other) noexcept { swap(other); }
  Ptr& operator=(const Ptr& other) {
    if (this != &other) {
      Ptr tmp(other);
      swap(tmp);
    }
    return *this;
  }
  Ptr& operator=(Ptr&& other) noexcept {
    if (this != &other) {
      reset();
      swap(other);
    }
    return *this;
  }
  ~Ptr() { reset(); }

  void swap(Ptr& other) noexcept {
    std::swap(object_, other.object_);
    std::swap(refs_, other.refs_);
  }

  // Drops this owner's reference, then owns object (may be null) alone.
  // Allocation failure deletes object and throws std::bad_alloc.
  void reset(T* object = nullptr) {
    if (refs_ != nullptr) drop(object_, refs_);
    object_ = nullptr;
    refs_ = nullptr;
    if (object == nullptr) return;
    try {
      refs_ = new int(1);
    } catch (...) {
      delete object;
      throw;
    }
    object_ = object;
  }

  T* get() const { return object_; }
  T* operator->() const {
    assert(object_ != nullptr);
    return object_;
  }
  T& operator*() const {
    assert(object_ != nullptr);
    return *object_;
  }
  explicit operator bool() const { return object_ != nullptr; }
  int useCount() const { return refs_ != nullptr ? *refs_ : 0; }

 private:
  // Out of line for the same reason as PtrArray::dropRef.
  __attribute__((noinline)) static void drop(T* object, int* refs) {
    if (--*refs == 0) {
      delete object;
      delete refs;
    }
  }

  T* object_ = nullptr;
  int* refs_ = nullptr;
};

}  // namespace TUtils

#endif  // TOLVA_PTR_ARRAY_H
