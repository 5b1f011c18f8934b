// Fuzz harness for the XML reader: any bytes must parse without a crash or
// an out-of-bounds access; the parsed document is then queried, changed and
// written to a fixed-size memory stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pstream.h"
#include "pxml.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
// Output grows with depth squared (one space per level), so only small
// documents are written.
constexpr int kMaxNodesToWrite = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  PXML xml;
  xml.ParseText(reinterpret_cast<const char*>(data), size);

  PList<int> list;
  xml.GetChildren(-1, &list);
  int first = xml.GetNodeCount() > 0 ? 0 : -1;
  const char* name = first >= 0 ? xml.GetNode(first)->name : "a";
  xml.FindTag(name, -1);
  xml.FindChild(first, name, -1);
  xml.FindFullSubTag(-1, "a/b/c");
  for (int id = xml.FindFullTag("/a/b", -1, &list); id >= 0 && list.Count() < 10000;
       id = xml.FindFullTag("/a/b", id, &list)) {
  }
  if (first >= 0) {
    xml.ParVal(first, "Name");
    xml.SetParVal(first, "Name", "v");
  }
  xml.SetTagData(first, "x/y", "t&<>", true);

  if (xml.GetNodeCount() <= kMaxNodesToWrite) {
    std::vector<char> out(1 << 16);
    PBufStream stream(out.data(), static_cast<int64_t>(out.size()));
    stream.Open();
    for (int i = 0; i < xml.GetNodeCount(); ++i) {
      if (xml.GetNode(i)->parent == -1) xml.WriteNode(i, nullptr, &stream, 0);
    }
  }
  return 0;
}
