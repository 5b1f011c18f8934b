// Path and text helpers; see path_utils.h for the contracts.
#include "path_utils.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tutils_string.h"

namespace {

// appendToFolder does not use this test: it checks for '/' alone, so a folder ending in '\\' still
// gets a '/' added.
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool getProcessFileName(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return false;
  buffer[0] = '\0';
  if (size < 2) return false;
  // readlink writes no terminator and cuts a long target silently; asking for size - 1 bytes
  // leaves room for the one written at buffer[n].
  ssize_t n = readlink("/proc/self/exe", buffer, static_cast<size_t>(size - 1));
  if (n < 0) {
    buffer[0] = '\0';
    return false;
  }
  buffer[n] = '\0';
  return true;
}

bool getProcessPath(char* buffer, int size) {
  if (!getProcessFileName(buffer, size)) return false;
  char* last = nullptr;
  for (char* p = buffer; *p != '\0'; ++p)
    if (IsSeparator(*p)) last = p;
  if (last != nullptr) {
    // The byte after the separator is at worst the existing terminator, so this write stays in
    // bounds: "/usr/bin/tool" becomes "/usr/bin/".
    last[1] = '\0';
  } else if (buffer[0] != '\0') {
    buffer[1] = '\0';
  }
  return true;
}

void getTempFolder(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR would turn every temporary path into a relative one.
  if (tmp == nullptr || tmp[0] == '\0') tmp = "/tmp";
  tutils_strcpy_n(buffer, tmp, size);
  // Trimming follows the copy so that a slash exposed by the cut goes too: with size 6,
  // "/var/scratch" is cut to "/var/" and ends as "/var".
  TUtils::removeSlashesAtEnd(buffer, size);
}

int split(const char* text, char** left, char** right, char separator) {
  // Cleared before any check or allocation, so after a 0 return or an exception the caller holds
  // nulls, not stale pointers.
  if (left != nullptr) *left = nullptr;
  if (right != nullptr) *right = nullptr;
  if (text == nullptr || text[0] == '\0' || separator == '\0' || left == nullptr || right == nullptr)
    return 0;
  const char* sep = std::strchr(text, separator);
  if (sep == nullptr) return 0;
  size_t left_len = static_cast<size_t>(sep - text);
  const char* rest = sep + 1;
  size_t right_len = std::strlen(rest);
  if (right_len > 0 && rest[right_len - 1] == '\n') --right_len;
  char* l = new char[left_len + 1];
  char* r;
  // If the second allocation throws, the first array has no other owner yet and must be freed
  // here.
  try {
    r = new char[right_len + 1];
  } catch (...) {
    delete[] l;
    throw;
  }
  std::memcpy(l, text, left_len);
  l[left_len] = '\0';
  std::memcpy(r, rest, right_len);
  r[right_len] = '\0';
  *left = l;
  *right = r;
  return 1;
}

bool get_PATH(char*& copy, const char**& directories, int& count) {
  copy = nullptr;
  directories = nullptr;
  count = 0;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  size_t len = std::strlen(path);
  // n colons make n + 1 pieces, so "/usr/bin::/bin:" with its three colons needs four slots. The
  // cutting loop below must recognise the same separators as this count, or it would write past
  // the end of dirs.
  int pieces = 1;
  for (size_t i = 0; i < len; ++i)
    if (path[i] == ':') ++pieces;
  char* text = new char[len + 1];
  const char** dirs;
  try {
    dirs = new const char*[static_cast<size_t>(pieces)];
  } catch (...) {
    delete[] text;
    throw;
  }
  std::memcpy(text, path, len + 1);
  int n = 0;
  dirs[n++] = text;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == ':') {
      text[i] = '\0';
      // After a final ':' this points at the copied terminator, which makes a valid empty last
      // entry.
      dirs[n++] = text + i + 1;
    }
  }
  copy = text;
  directories = dirs;
  count = n;
  return true;
}

namespace TUtils {

// Works in place because out never gets ahead of in. On the last character in[1] reads the
// terminator, which is no separator, so that character is kept.
void removeDoubleSlashes(char* text) {
  if (text == nullptr) return;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    // Within a run of separators only the last one is kept.
    if (IsSeparator(*in) && IsSeparator(in[1])) continue;
    *out++ = *in;
  }
  *out = '\0';
}

void removeSlashesAtEnd(char* text, int size) {
  if (text == nullptr || size < 1) return;
  const void* end = std::memchr(text, '\0', static_cast<size_t>(size));
  if (end == nullptr) return;
  size_t len = static_cast<size_t>(static_cast<const char*>(end) - text);
  while (len > 1 && IsSeparator(text[len - 1])) text[--len] = '\0';
}

void appendToFolder(char* folder, const char* name, int size) {
  if (folder == nullptr || size < 1) return;
  const void* end = std::memchr(folder, '\0', static_cast<size_t>(size));
  if (end == nullptr) return;
  size_t len = static_cast<size_t>(static_cast<const char*>(end) - folder);
  // The slash goes in before name is looked at, so a null or empty name still turns "/opt" into
  // "/opt/".
  if (len > 0 && folder[len - 1] != '/') tutils_strcat_n(folder, "/", size);
  if (name == nullptr) return;
  if (name[0] == '/') ++name;
  tutils_strcat_n(folder, name, size);
}

int delimitedSubstring(const char* text, char open, char close, char* destination, int size) {
  if (text == nullptr || destination == nullptr || size < 1) return 0;
  size_t len = std::strlen(text);
  size_t start = 0;
  size_t stop = len;
  bool have_open = false;
  size_t open_pos = 0;
  if (open != '\0') {
    const char* p = static_cast<const char*>(std::memchr(text, open, len));
    if (p != nullptr) {
      have_open = true;
      open_pos = static_cast<size_t>(p - text);
      start = open_pos + 1;
    }
  }
  if (close != '\0') {
    for (size_t i = len; i > 0; --i) {
      if (text[i - 1] == close) {
        stop = i - 1;
        // Only a close before a found open is refused, as in "a)b(c"; when both are the same
        // position the result is 1 with an empty text.
        if (have_open && stop < open_pos) return 0;
        break;
      }
    }
  }
  // open and close being the same single character leaves nothing between.
  size_t n = stop > start ? stop - start : 0;
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(destination, text + start, n);
  destination[n] = '\0';
  return 1;
}

CharString escapeCharacter(const char* text, char character, char escape) {
  CharString result;
  if (text == nullptr) return result;
  size_t len = std::strlen(text);
  size_t extra = 0;
  for (size_t i = 0; i < len; ++i)
    if (text[i] == character) ++extra;
  // Sized from the counting pass, with one more byte for the terminator: a text of two quotes,
  // both escaped, takes 2 + 2 + 1 = 5.
  result.resize(static_cast<int>(len + extra + 1));
  char* out = result.write_ptr();
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == character) *out++ = escape;
    *out++ = text[i];
  }
  *out = '\0';
  return result;
}

int tokenize(const char* text, char separator, Table<CharString, 100>& table) {
  if (text == nullptr || text[0] == '\0') return 0;
  table.clear();
  const char* piece = text;
  for (const char* p = text;; ++p) {
    // The terminator closes a piece just as a separator does, so the last piece needs no code
    // after the loop: "a," yields "a" and then "".
    if (*p == separator || *p == '\0') {
      table.Add(CharString(piece, static_cast<int>(p - piece)));
      if (*p == '\0') break;
      piece = p + 1;
    }
  }
  return table.Count();
}

}  // namespace TUtils
