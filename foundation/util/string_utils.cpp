// In-place text normalisers; see string_utils.h for the contracts.
#include "string_utils.h"

#include <cstring>

namespace InstallerStringUtils {

namespace {

// Collapses runs of c to one character; returns the number removed.
int CollapseRuns(char* text, char c) {
  int removed = 0;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    // Compares with the last character written, not the last one read, so a run of any length
    // shrinks to one: "a///b" keeps the first slash and counts two removals.
    if (*in == c && out > text && out[-1] == c) {
      ++removed;
      continue;
    }
    *out++ = *in;
  }
  *out = '\0';
  return removed;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

int fixPathSlashes(char* text, char separator) {
  if (text == nullptr) return 0;
  if (separator == '\0') separator = '/';
  int changes = 0;
  for (char* p = text; *p != '\0'; ++p) {
    // A character that already equals the separator isn't counted, so a clean path returns 0.
    if ((*p == '/' || *p == '\\') && *p != separator) {
      *p = separator;
      ++changes;
    }
  }
  return changes + CollapseRuns(text, separator);
}

int removeNeighbouringChars(char* text, char character, char neighbour, int position) {
  if (text == nullptr) return -1;
  int removed = 0;
  if (position == 0) {
    char* out = text;
    const char* in = text;
    while (*in != '\0') {
      char c = *in++;
      *out++ = c;
      if (character == '\0' || c == character) {
        // With both character and neighbour 0, n follows the character just copied, which
        // collapses every kind of run.
        char n = neighbour != '\0' ? neighbour : c;
        while (*in == n && *in != '\0') {
          ++in;
          ++removed;
        }
      }
    }
    *out = '\0';
    return removed;
  }
  // Backward: rebuild the kept characters at the end of the buffer, then
  // move them to the front. The write position never passes the read one.
  size_t len = std::strlen(text);
  size_t out = len;
  size_t i = len;
  while (i > 0) {
    char c = text[--i];
    text[--out] = c;
    if (character == '\0' || c == character) {
      char n = neighbour != '\0' ? neighbour : c;
      // Only the run touching the matched character goes: in "a =  b" with '=' and ' ', the one
      // blank before '=' is dropped and the two after it stay.
      while (i > 0 && text[i - 1] == n) {
        --i;
        ++removed;
      }
    }
  }
  // The extra 1 carries the terminator along with the kept characters.
  std::memmove(text, text + out, len - out + 1);
  return removed;
}

int correctPathString(char* text) {
  if (text == nullptr) return 0;
  int changes = 0;
  size_t len = std::strlen(text);
  size_t lead = 0;
  while (lead < len && IsWhite(text[lead])) ++lead;
  size_t end = len;
  while (end > lead && IsWhite(text[end - 1])) --end;
  // Text of white space alone gives lead == len and end == len, so its whole length is counted
  // once and the result is empty.
  changes += static_cast<int>(lead + (len - end));
  if (lead > 0) std::memmove(text, text + lead, end - lead);
  len = end - lead;
  text[len] = '\0';

  // Must come before the blank pass, which looks only for '/'; otherwise blanks before a backslash
  // would survive.
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\\') {
      text[i] = '/';
      ++changes;
    }
  }

  // Blanks standing directly before a separator.
  size_t out = 0;
  for (size_t i = 0; i < len;) {
    if (IsBlank(text[i])) {
      size_t j = i;
      while (j < len && IsBlank(text[j])) ++j;
      if (j < len && text[j] == '/') {
        changes += static_cast<int>(j - i);
      } else {
        // Source and target can overlap once something has been dropped, hence memmove. Blanks
        // inside a name, as in "my app", are kept this way.
        std::memmove(text + out, text + i, j - i);
        out += j - i;
      }
      i = j;
      continue;
    }
    text[out++] = text[i++];
  }
  text[out] = '\0';

  // Collapsing comes last because dropping blanks can bring slashes together: "a/ /b" becomes
  // "a//b", then "a/b", for 2 changes.
  return changes + CollapseRuns(text, '/');
}

}  // namespace InstallerStringUtils
