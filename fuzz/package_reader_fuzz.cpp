// Fuzz harness for what tolva-pack reads out of a package before trusting
// it: locating the payload behind a (possibly damaged, ELF or not)
// launcher image, and checking a launcher description as the launcher
// reads it. The first input byte chooses the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_check.h"
#include "payload_writer.h"

namespace {
constexpr size_t kMaxInput = 256 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const unsigned char* rest = data + 1;
  const size_t rest_size = size - 1;
  if ((data[0] & 1) == 0) {
    std::string error;
    // A heap copy of exactly the input, so any read past it is caught.
    std::vector<unsigned char> bytes(rest, rest + rest_size);
    LocatePayload(bytes.data(), bytes.size(), &error);
  } else {
    CheckLauncherDescription(
        std::string_view(reinterpret_cast<const char*>(rest), rest_size),
        {"install.xml", "binary", "installer_console"});
  }
  return 0;
}
