// The console line format and the log-file console.
#include "pconsole.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "pstream.h"
#include "tutils_string.h"

namespace {

// Builds prefixed log lines and passes them to the virtual Write, which PFileConsole directs to a
// log file. Dump formats the message, lets operator<< write the prefix and the text, then writes
// the line end itself, so one line reaches Write in up to three pieces. The month table is indexed
// by tm_mon and keeps stamps the same in every locale.
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Write takes an int, so a longer text is limited to the largest int instead of turning into a
// negative length.
int clampedLength(const char* text) {
  size_t len = std::strlen(text);
  return len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len);
}

}  // namespace

// --------------------------------------------------------------- PConsole

PConsole::~PConsole() = default;

int PConsole::Create(const char* /*name*/, int /*mode*/) { return -1; }
int PConsole::Done() { return -1; }
void PConsole::Clear() {}
PConsole* PConsole::GetReadableConsole() { return nullptr; }

PConsole& PConsole::operator<<(const char* text) {
  if (!enabled) return *this;
  char prefix[kPrefixBufferSize];
  prefix[0] = '\0';
  if (flags & kFlagLineNumbers) tutils_sprintf_n(prefix, sizeof prefix, "%4i:  ", lineNumber);
  if (flags & kFlagTimeStamps) {
    time_t now = std::time(nullptr);
    struct tm local;
    // When the time cannot be read the stamp is left out, but the four spaces still follow. The
    // month check keeps the table index within 0 to 11.
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &local) != nullptr &&
        local.tm_mon >= 0 && local.tm_mon < 12) {
      char stamp[64];
      tutils_sprintf_n(stamp, sizeof stamp, "[%i/%s/%i|%02i:%02i:%02i]", local.tm_year + 1900,
                       kMonthNames[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);
      tutils_strcat_n(prefix, stamp, sizeof prefix);
    }
    tutils_strcat_n(prefix, "    ", sizeof prefix);
  }
  // Counts the line even when text is null or Write fails; only a disabled console skips it.
  ++lineNumber;
  if (prefix[0] != '\0') Write(prefix, clampedLength(prefix));
  if (text != nullptr && text[0] != '\0') Write(text, clampedLength(text));
  return *this;
}

void PConsole::Dump(const char* format, ...) {
  if (!enabled) return;
  char message[kDumpBufferSize];
  message[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    tutils_vsprintf_n(message, sizeof message, format, args);  // a long line is cut
    va_end(args);
  }
  *this << message;
  Write("\r\n", 2);
}

// ----------------------------------------------------------- PFileConsole

PFileConsole::PFileConsole() { flags = kFlagLineNumbers | kFlagTimeStamps; }

PFileConsole::~PFileConsole() { PFileConsole::Done(); }

int PFileConsole::Create(const char* name, int mode) {
  // The old log is closed first, so a failed Create also ends logging to the previous file.
  Done();
  logStream = std::make_unique<PFileStream>();
  int rc = logStream->Create(name, mode);
  if (rc != 0) logStream.reset();
  return rc;
}

int PFileConsole::Done() {
  if (logStream) {
    logStream->Close();
    logStream.reset();
  }
  return -1;
}

int PFileConsole::Write(const char* text, int length) {
  if (!logStream || text == nullptr || length <= 0) return 0;
  int written = 0;
  return logStream->Write(text, length, written);
}
