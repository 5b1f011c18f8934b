// The exception types and the chained error record. Exceptions carry a
// printf-formatted message fixed at construction; what() returns it.
#ifndef TOLVA_ERRORS_H
#define TOLVA_ERRORS_H

#include <cstdarg>
#include <exception>
#include <memory>

namespace TUtils {

// An exception whose message is formatted into 1024 bytes (cut when
// longer).
class ExceptionMsg : public std::exception {
 public:
  explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* what() const noexcept override { return message_; }

 private:
  char message_[1024];
};

// A handle to a chain of error records; a null handle means "no error".
// Copies share the (immutable) records.
class ErrorCode {
 public:
  ErrorCode() = default;
  // One record: context may be null; the message is formatted into at most
  // 511 characters.
  ErrorCode(const char* context, int code, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  bool isNull() const { return head_ == nullptr; }
  explicit operator bool() const { return head_ != nullptr; }

  // The first record's code and message (0 and "" for a null handle) and
  // context (null when absent).
  int code() const;
  const char* message() const;
  const char* context() const;

  // Puts other's records after this chain's (sharing them).
  void append(const ErrorCode& other);
  // Number of records in the chain.
  int length() const;

  // Renders the chain: per record "[context] " (only with a context) and
  // the message, records separated by '\n', cut to size - 1 characters;
  // "No error" for a null handle. Returns buffer.
  char* getErrorString(char* buffer, int size) const;

 private:
  struct Record {
    char* context = nullptr;  // owned, may be null
    char message[512];
    int code = 0;
    std::shared_ptr<const Record> next;
    ~Record();
  };
  static std::shared_ptr<const Record> copyChain(const std::shared_ptr<const Record>& from,
                                                 const std::shared_ptr<const Record>& tail);

  std::shared_ptr<const Record> head_;
};

}  // namespace TUtils

// The engine's exception: a message formatted into 4096 bytes.
class GenericError : public std::exception {
 public:
  explicit GenericError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* what() const noexcept override { return message_; }

 protected:
  GenericError() { message_[0] = '\0'; }
  void vformat(const char* format, va_list args);

 private:
  char message_[4096];
};

class InstallerError : public GenericError {
 public:
  explicit InstallerError(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

#endif  // TOLVA_ERRORS_H
