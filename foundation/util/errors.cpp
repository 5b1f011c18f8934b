// Exception types and error chains; see errors.h for the contracts.
#include "errors.h"

#include <cstring>

#include "tutils_string.h"

namespace TUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
  // Set before the null check, so a null format leaves what() returning an empty string.
  message_[0] = '\0';
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  tutils_vsprintf_n(message_, sizeof message_, format, args);
  va_end(args);
}

// context is a raw owning pointer, so a member-wise copy of a Record would free it twice;
// copyChain therefore duplicates the text for each new record.
ErrorCode::Record::~Record() { delete[] context; }

ErrorCode::ErrorCode(const char* context, int code, const char* format, ...) {
  auto record = std::make_shared<Record>();
  // message has no initializer, so this keeps it a valid string when format is null.
  record->message[0] = '\0';
  record->code = code;
  if (context != nullptr) {
    size_t len = std::strlen(context);
    record->context = new char[len + 1];
    std::memcpy(record->context, context, len + 1);
  }
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    tutils_vsprintf_n(record->message, sizeof record->message, format, args);
    va_end(args);
  }
  // From here on the record is reachable only as const, which lets handles share it.
  head_ = std::move(record);
}

// A record may itself carry code 0, so only isNull() tells whether there is an error.
int ErrorCode::code() const { return head_ ? head_->code : 0; }
// The pointer belongs to the record and is valid only while some handle still holds that record.
const char* ErrorCode::message() const { return head_ ? head_->message : ""; }
const char* ErrorCode::context() const { return head_ ? head_->context : nullptr; }

int ErrorCode::length() const {
  int n = 0;
  for (const Record* r = head_.get(); r != nullptr; r = r->next.get()) ++n;
  return n;
}

// Copies the records of from and links the last copy to tail itself: A, B with tail C gives A',
// B', C. The recursion goes as deep as from is long.
std::shared_ptr<const ErrorCode::Record> ErrorCode::copyChain(
    const std::shared_ptr<const Record>& from, const std::shared_ptr<const Record>& tail) {
  if (!from) return tail;
  auto copy = std::make_shared<Record>();
  copy->code = from->code;
  std::memcpy(copy->message, from->message, sizeof copy->message);
  if (from->context != nullptr) {
    size_t len = std::strlen(from->context);
    copy->context = new char[len + 1];
    std::memcpy(copy->context, from->context, len + 1);
  }
  copy->next = copyChain(from->next, tail);
  return copy;
}

// On a null handle this simply shares other's chain. Appending a chain to itself gives A', B', A,
// B and no cycle, because the copies point at the old records.
void ErrorCode::append(const ErrorCode& other) {
  if (!other.head_) return;
  // Records are shared between handles, so this chain is rebuilt rather
  // than relinked; chains are a handful of records long.
  head_ = copyChain(head_, other.head_);
}

char* ErrorCode::getErrorString(char* buffer, int size) const {
  if (buffer == nullptr || size < 1) return buffer;
  if (!head_) {
    tutils_strcpy_n(buffer, "No error", size);
    return buffer;
  }
  buffer[0] = '\0';
  for (const Record* r = head_.get(); r != nullptr; r = r->next.get()) {
    // The separator goes before each record but the first, so the text never ends in an added
    // newline.
    if (r != head_.get()) tutils_strcat_n(buffer, "\n", size);
    if (r->context != nullptr) {
      tutils_strcat_n(buffer, "[", size);
      tutils_strcat_n(buffer, r->context, size);
      tutils_strcat_n(buffer, "] ", size);
    }
    tutils_strcat_n(buffer, r->message, size);
  }
  return buffer;
}

}  // namespace TUtils

GenericError::GenericError(const char* format, ...) {
  message_[0] = '\0';
  va_list args;
  va_start(args, format);
  vformat(format, args);
  va_end(args);
}

void GenericError::vformat(const char* format, va_list args) {
  message_[0] = '\0';
  if (format != nullptr) tutils_vsprintf_n(message_, sizeof message_, format, args);
}

// Variadic arguments can't be passed on to the base's variadic constructor, so the base starts
// empty and vformat fills it from a va_list.
InstallerError::InstallerError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat(format, args);
  va_end(args);
}
