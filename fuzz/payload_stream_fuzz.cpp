// Fuzz harness for the streaming payload readers (the launcher's stream
// and the engine's archive loaded from a file): they must give
// exactly the whole-payload reader's answer for any bytes (same records,
// same contents, same refusals, same final code), whichever inflate path
// the window sends the blocks through. The first input byte picks a
// payload header in front of the rest and the window.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package_file.h"
#include "payload.h"
#include "payload_stream.h"

namespace {
// Inputs are kept small: a solid container may inflate to about a
// thousand times its size.
constexpr size_t kMaxInput = 64 * 1024;

std::string listing(const PayloadArchive& archive) {
  std::string out;
  for (int i = 0; i < archive.Count(); ++i) {
    int got = 0;
    TUtils::PtrArray<unsigned char> contents;
    out += archive.Files()[i].alias;
    if (archive.Fetch(i, got, contents, nullptr) != 0)
      out += "!\n";
    else
      out += "=" + std::string(reinterpret_cast<const char*>(contents.get()), got) + "\n";
  }
  return out + "code 0";
}

std::string viaArchive(const std::vector<unsigned char>& bytes) {
  PayloadArchive archive;
  const int rc = archive.LoadMemory(bytes.data(), bytes.size());
  if (rc != 0) return "code " + std::to_string(rc);
  return listing(archive);
}

// The engine's archive loaded from the file: only the table is kept, and
// every fetch reads and inflates again through its block cache.
std::string viaFileArchive(const char* path, size_t window) {
  PayloadArchive archive;
  archive.SetWindow(window, 2);
  const int rc = archive.Load(path, 0);
  if (rc != 0) return "code " + std::to_string(rc);
  return listing(archive);
}

std::string viaStream(const char* path, size_t window) {
  PayloadStream stream;
  stream.SetWindow(window, 2);
  int rc = stream.Open(path, 0);
  if (rc != 0) return "code " + std::to_string(rc);
  std::string out;
  PACKEDFILEHEADER header;
  while ((rc = stream.Next(&header)) == 1) {
    std::string contents;
    const unsigned char* data = nullptr;
    size_t size = 0;
    int r;
    while ((r = stream.Read(&data, &size)) == 1) contents.append(reinterpret_cast<const char*>(data), size);
    if (r < -1) return "code " + std::to_string(r);
    out += header.alias;
    out += r == -1 ? "!\n" : "=" + contents + "\n";
  }
  if (rc != 0) return "code " + std::to_string(rc);
  return out + "code 0";
}

std::string codeOf(const std::string& seen) { return seen.substr(seen.rfind("code ")); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  std::vector<unsigned char> bytes;
  if ((data[0] & 1) != 0) {
    bytes.resize(kPayloadHeaderSize);
    writePayloadHeader(bytes.data());
  }
  bytes.insert(bytes.end(), data + 1, data + size);
  const size_t window = (data[0] & 2) != 0 ? 1 : 48u << 20;

  const int fd = memfd_create("payload", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const std::string want = viaArchive(bytes);
  const std::string got = viaStream(path, window);
  const std::string loaded = viaFileArchive(path, window);
  close(fd);
  if (codeOf(want) == "code 0" ? got != want : codeOf(got) != codeOf(want)) __builtin_trap();
  if (codeOf(want) == "code 0" ? loaded != want : codeOf(loaded) != codeOf(want)) __builtin_trap();
  return 0;
}
