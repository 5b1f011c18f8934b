// Fuzz harness: modification description files and the files they modify,
// from arbitrary bytes. The input is split at its first NUL byte: the
// description before it, the file to modify after it. Any input must end
// in a refused description or a rewrite, and undoing a rewrite must give a
// file that the modification turns into the same rewrite again.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "file_modifications.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string_view description = input.substr(0, cut);
  const std::string_view file =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  auto info = ModificationFileInfoAddAfter::FromBytes(std::string(description));
  if (!info.read() || info.anchorLines.count() == 0) return 0;
  const std::string added =
      AddLinesAfterAnchor(SplitFileLines(file), info.anchorLines, info.addedLines);
  const std::string undone =
      RemoveLinesAfterAnchor(SplitFileLines(added), info.anchorLines, info.addedLines);
  if (AddLinesAfterAnchor(SplitFileLines(undone), info.anchorLines, info.addedLines) != added)
    abort();
  return 0;
}
