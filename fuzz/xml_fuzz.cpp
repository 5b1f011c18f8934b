// Fuzz harness for the XML reader: any bytes must parse without a crash or
// an out-of-bounds access; the parsed document is then queried, changed and
// written to a fixed-size memory stream, and the bounded escaping helpers
// run on the raw bytes with small destinations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pstream.h"
#include "pxml.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
// Output grows with depth squared (one space per level), so only small
// documents are written.
constexpr int kMaxNodesToWrite = 2000;

// Runs both escaping directions into an exactly sized heap block so that a
// write past the capacity is caught.
void checkEscaping(const char* text, size_t size, int capacity) {
  int length = static_cast<int>(size);
  std::unique_ptr<char[]> dest(new char[static_cast<size_t>(capacity)]);
  int n = PXML::EscapeData(dest.get(), capacity, text, length);
  if (n < 0 || n >= capacity || dest[static_cast<size_t>(n)] != '\0') std::abort();
  n = PXML::UnescapeData(dest.get(), capacity, text, length);
  if (n < 0 || n >= capacity || dest[static_cast<size_t>(n)] != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  PXML xml;
  xml.ParseText(text, size);

  PList<int> list;
  xml.GetChildren(-1, &list);
  int first = xml.GetNodeCount() > 0 ? 0 : -1;
  int lastId = xml.GetNodeCount() - 1;
  std::string name = first >= 0 ? xml.GetNode(first)->name : "a";
  std::string deepest = lastId >= 0 ? xml.GetNode(lastId)->name : "b";
  std::string path = "/" + name + "/" + deepest;
  xml.FindTag(name.c_str(), -1);
  xml.FindChild(first, name.c_str(), -1);
  xml.FindFullSubTag(-1, path.c_str());
  xml.FindFullSubTag(first, "a/b/c");
  for (int id = xml.FindFullTag(path.c_str(), -1, &list); id >= 0 && list.Count() < 10000;
       id = xml.FindFullTag(path.c_str(), id, &list)) {
  }
  for (int id = 0; id < xml.GetNodeCount() && id < 50; ++id) {
    const PStrPairList* attrs = xml.GetNode(id)->attributes;
    if (attrs->Count() > 0 && attrs->GetName(0) != nullptr) xml.ParVal(id, attrs->GetName(0));
  }
  if (first >= 0) {
    xml.ParVal(first, "Name");
    xml.SetParVal(first, "Name", "v");
    xml.SetParVal(lastId, deepest.c_str(), nullptr);
  }
  xml.SetTagData(first, "x/y", "t&<>", true);
  xml.SetTagData(lastId, path.c_str(), size > 0 && text[0] == 'n' ? nullptr : "&", false);

  if (xml.GetNodeCount() <= kMaxNodesToWrite) {
    std::vector<char> out(1 << 16);
    PBufStream stream(out.data(), static_cast<int64_t>(out.size()));
    stream.Open();
    for (int i = 0; i < xml.GetNodeCount(); ++i) {
      if (xml.GetNode(i)->parent == -1) xml.WriteNode(i, nullptr, &stream, 0);
    }
    // What was written parses again.
    PXML again;
    again.ParseText(out.data(), static_cast<size_t>(stream.GetPos()));
  }

  checkEscaping(text, size, size > 0 ? 1 + data[0] % 64 : 1);
  checkEscaping(text, size, static_cast<int>(size) * 6 + 1);
  return 0;
}
