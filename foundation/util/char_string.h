// TUtils::CharString: the shared, copy-on-write byte string used for every
// text field of the installer's records. Copies share one CharStringBuf
// until one of them writes; a null handle is the empty string.
#ifndef TOLVA_CHAR_STRING_H
#define TOLVA_CHAR_STRING_H

#include <cstddef>

namespace TUtils {

// The shared buffer behind CharStrings: a heap text, its capacity in bytes
// and the number of handles referring to it. Only CharString creates and
// releases these.
struct CharStringBuf {
  char* text;     // always terminated within capacity
  int capacity;   // bytes allocated for text
  int refs;       // handles sharing this buffer
  // Length of text, kept so that appends cost what they add; -1 while a
  // writer holds write_ptr(), after which it is measured again.
  int length;
};

class CharString {
 public:
  CharString() = default;
  CharString(const char* text);  // NOLINT: implicit on purpose, like a text
  CharString(const char* text, int length);  // first length bytes of text
  CharString(const CharString& other);
  CharString(CharString&& other) noexcept;
  ~CharString();

  CharString& operator=(const CharString& other);
  CharString& operator=(CharString&& other) noexcept;
  CharString& operator=(const char* text);

  // Never null: the empty text for a null handle. Valid until the next
  // change through this handle.
  const char* c_str() const { return buf_ != nullptr ? buf_->text : ""; }
  operator const char*() const { return c_str(); }  // NOLINT

  int length() const;
  int size() const { return length(); }
  bool empty() const { return buf_ == nullptr || buf_->text[0] == '\0'; }
  // True for a handle that never held a buffer (or was reset).
  bool isNull() const { return buf_ == nullptr; }
  // Bytes writable through write_ptr() (0 for a null handle).
  int capacity() const { return buf_ != nullptr ? buf_->capacity : 0; }
  // Number of handles sharing this buffer (0 for a null handle).
  int refCount() const { return buf_ != nullptr ? buf_->refs : 0; }
  // True when both handles share one buffer.
  bool sharesWith(const CharString& other) const {
    return buf_ != nullptr && buf_ == other.buf_;
  }

  // A writable pointer to the text: makes a private copy first when the
  // buffer is shared, and creates an empty one-byte buffer for a null
  // handle. Valid for capacity() bytes until the next change; the writer
  // keeps the text terminated within capacity().
  char* write_ptr();
  // Makes sure at least size bytes are writable through write_ptr(),
  // keeping the text (and unsharing). Never shrinks.
  void resize(int size);

  void append(const char* text);
  void append(const char* text, int length);
  void append(char c);
  CharString& operator+=(const char* text) {
    append(text);
    return *this;
  }

  // Replaces the text with a copy of the first length bytes of text.
  void assign(const char* text, int length);
  // Drops this handle's reference; the handle becomes null.
  void reset();
  // Empties the text (keeping a private buffer when there is one).
  void clear();

  // Byte comparisons; a null handle equals "".
  int compare(const char* text) const;
  bool operator==(const char* text) const { return compare(text) == 0; }
  bool operator!=(const char* text) const { return compare(text) != 0; }
  bool operator==(const CharString& other) const { return compare(other.c_str()) == 0; }
  bool operator!=(const CharString& other) const { return compare(other.c_str()) != 0; }
  bool operator<(const CharString& other) const { return compare(other.c_str()) < 0; }
  friend bool operator==(const char* text, const CharString& s) { return s.compare(text) == 0; }
  friend bool operator!=(const char* text, const CharString& s) { return s.compare(text) != 0; }

 private:
  void unshare(int min_capacity);
  static CharStringBuf* newBuf(const char* text, int length, int capacity);
  static void dropRef(CharStringBuf* buf);

  CharStringBuf* buf_ = nullptr;
};

}  // namespace TUtils

#endif  // TOLVA_CHAR_STRING_H
