// Fuzz harness: splitting arbitrary command lines (template arguments and
// program paths). Any input must end in a result code or a set of
// null-terminated word vectors whose words fit inside the input - never a
// crash or an over-read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KonsoleCmdParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  KonsoleCmdParser parser;
  int rc = parser.parse(text.c_str());
  if (rc != 0 && parser.CommandCount() != 0) std::abort();
  size_t total = 0;
  for (int c = 0; c < parser.CommandCount(); ++c) {
    char* const* words = parser.Words(c);
    if (words == nullptr) std::abort();
    for (int w = 0; w < parser.WordCount(c); ++w) total += std::strlen(words[w]);
    if (words[parser.WordCount(c)] != nullptr) std::abort();
  }
  // Splitting only ever drops characters.
  if (total > size) std::abort();
  return 0;
}
