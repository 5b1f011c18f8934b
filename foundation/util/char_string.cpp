// Copy-on-write string; see char_string.h for the contract.
#include "char_string.h"

#include <cstring>
#include <new>

namespace TUtils {

// Returns a buffer with one reference, owned by the caller. Capacity is raised to hold the
// terminator: length 5 with capacity 0 allocates 6 bytes. The text is allocated before the header,
// so it has to be freed by hand if the header's allocation throws.
CharStringBuf* CharString::newBuf(const char* text, int length, int capacity) {
  if (capacity < length + 1) capacity = length + 1;
  char* storage = new char[static_cast<size_t>(capacity)];
  if (length > 0) std::memcpy(storage, text, static_cast<size_t>(length));
  storage[length] = '\0';
  CharStringBuf* buf;
  try {
    buf = new CharStringBuf{storage, capacity, 1, length};
  } catch (...) {
    delete[] storage;
    throw;
  }
  return buf;
}

// The count is a plain int, so handles sharing a buffer must not be copied or dropped on different
// threads without outside locking.
void CharString::dropRef(CharStringBuf* buf) {
  if (buf != nullptr && --buf->refs == 0) {
    delete[] buf->text;
    delete buf;
  }
}

CharString::CharString(const char* text) {
  if (text != nullptr) buf_ = newBuf(text, static_cast<int>(std::strlen(text)), 0);
}

CharString::CharString(const char* text, int length) {
  // An earlier terminator wins: "abc" with length 10 stores 3 bytes. Null text or a negative
  // length leaves a null handle, while length 0 makes a real, empty buffer.
  if (text != nullptr && length >= 0) buf_ = newBuf(text, static_cast<int>(strnlen(text, static_cast<size_t>(length))), 0);
}

CharString::CharString(const CharString& other) : buf_(other.buf_) {
  if (buf_ != nullptr) ++buf_->refs;
}

CharString::CharString(CharString&& other) noexcept : buf_(other.buf_) { other.buf_ = nullptr; }

CharString::~CharString() { dropRef(buf_); }

CharString& CharString::operator=(const CharString& other) {
  if (buf_ != other.buf_) {
    if (other.buf_ != nullptr) ++other.buf_->refs;
    dropRef(buf_);
    buf_ = other.buf_;
  }
  return *this;
}

CharString& CharString::operator=(CharString&& other) noexcept {
  // Two different handles may share one buffer here: the count falls from 2 to 1, and this handle
  // then takes over the other's remaining reference.
  if (this != &other) {
    dropRef(buf_);
    buf_ = other.buf_;
    other.buf_ = nullptr;
  }
  return *this;
}

CharString& CharString::operator=(const char* text) {
  if (text == nullptr) {
    reset();
  } else {
    assign(text, static_cast<int>(std::strlen(text)));
  }
  return *this;
}

int CharString::length() const {
  if (buf_ == nullptr) return 0;
  if (buf_->length >= 0) return buf_->length;
  // A writer may have changed the text through write_ptr(): measure it,
  // never past the buffer's end.
  int len = static_cast<int>(strnlen(buf_->text, static_cast<size_t>(buf_->capacity)));
  // With no terminator in the buffer, the last byte is given up for one: 6 full bytes count as
  // length 5.
  return len == buf_->capacity ? len - 1 : len;
}

// Afterwards buf_ is non-null, has a single reference and holds at least min_capacity bytes. The
// copy is made before the old reference is dropped, so a failed allocation leaves the handle as it
// was.
void CharString::unshare(int min_capacity) {
  if (buf_ == nullptr) {
    buf_ = newBuf("", 0, min_capacity);
    return;
  }
  if (buf_->refs == 1 && buf_->capacity >= min_capacity) return;
  // The writer may have left no terminator within capacity; never read
  // past it.
  int len = static_cast<int>(strnlen(buf_->text, static_cast<size_t>(buf_->capacity)));
  if (len == buf_->capacity) --len;
  int capacity = buf_->capacity > min_capacity ? buf_->capacity : min_capacity;
  CharStringBuf* fresh = newBuf(buf_->text, len, capacity);
  dropRef(buf_);
  buf_ = fresh;
}

char* CharString::write_ptr() {
  unshare(1);
  // Marked only after unsharing, so other handles keep their known length. A later append or
  // assign records a length again, so writing more needs a new write_ptr() call, or the change
  // goes unnoticed.
  buf_->length = -1;
  return buf_->text;
}

void CharString::resize(int size) {
  if (size < 1) size = 1;
  unshare(size);
}

void CharString::append(const char* text, int length) {
  if (text == nullptr || length <= 0) return;
  int add = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  if (add == 0) return;
  int cur = this->length();
  int need = cur + add + 1;
  if (buf_ != nullptr && buf_->refs == 1 && buf_->capacity >= need) {
    // text may point into our own buffer; memmove copes with that.
    std::memmove(buf_->text + cur, text, static_cast<size_t>(add));
    buf_->text[cur + add] = '\0';
    buf_->length = cur + add;
    return;
  }
  int capacity = need;
  // Doubling keeps repeated small appends cheap: a full 6-byte buffer that needs 7 grows to 12.
  if (buf_ != nullptr && buf_->capacity * 2 > capacity) capacity = buf_->capacity * 2;
  CharStringBuf* fresh = newBuf(c_str(), cur, capacity);
  // The old buffer is still alive here because text may point into it; dropping it first would
  // leave the source dangling.
  std::memcpy(fresh->text + cur, text, static_cast<size_t>(add));
  fresh->text[cur + add] = '\0';
  fresh->length = cur + add;
  dropRef(buf_);
  buf_ = fresh;
}

void CharString::append(const char* text) {
  if (text != nullptr) append(text, static_cast<int>(std::strlen(text)));
}

void CharString::append(char c) {
  // Appending '\0' changes nothing, since the measured length is then 0.
  char one[2] = {c, '\0'};
  append(one, 1);
}

void CharString::assign(const char* text, int length) {
  if (text == nullptr || length < 0) length = 0;
  if (length > 0) length = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  // Strictly greater, to leave room for the terminator. The move below allows text to be a part of
  // this same buffer.
  if (buf_ != nullptr && buf_->refs == 1 && buf_->capacity > length) {
    if (length > 0) std::memmove(buf_->text, text, static_cast<size_t>(length));
    buf_->text[length] = '\0';
    buf_->length = length;
    return;
  }
  CharStringBuf* fresh = newBuf(length > 0 ? text : "", length, 0);
  dropRef(buf_);
  buf_ = fresh;
}

void CharString::reset() {
  dropRef(buf_);
  buf_ = nullptr;
}

void CharString::clear() {
  if (buf_ == nullptr) return;
  if (buf_->refs == 1) {
    buf_->text[0] = '\0';
    buf_->length = 0;
  } else {
    // Other handles still need the shared text, so this one lets go and becomes null instead of
    // empty with a buffer.
    reset();
  }
}

int CharString::compare(const char* text) const {
  return std::strcmp(c_str(), text != nullptr ? text : "");
}

}  // namespace TUtils
