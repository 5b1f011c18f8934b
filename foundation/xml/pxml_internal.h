// Pieces of the XML writer shared by pxml.cpp and pxml_stream.cpp.
#ifndef TOLVA_PXML_INTERNAL_H
#define TOLVA_PXML_INTERNAL_H

#include <cstdio>
#include <string>
#include <vector>

#include "pxml.h"

namespace pxml_internal {

// Output collected in memory and handed to the target in large pieces, so
// that a document costs a few writes, not one per tag.
class Sink {
 public:
  static constexpr size_t kFlushAt = 64 * 1024;
  virtual ~Sink() = default;
  // False when the target refused bytes; what was written stays written.
  bool flush() {
    bool ok = buffer.empty() || put(buffer.data(), buffer.size());
    buffer.clear();
    return ok;
  }
  bool flushIfFull() { return buffer.size() < kFlushAt || flush(); }

  std::string buffer;

 protected:
  virtual bool put(const char* data, size_t length) = 0;
};

class FileSink : public Sink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}

 protected:
  bool put(const char* data, size_t length) override { return std::fwrite(data, 1, length, file_) == length; }

 private:
  std::FILE* file_;
};

// Children of every node in id order, built in one pass so that writing
// is linear in the number of nodes.
struct ChildIndex {
  explicit ChildIndex(const TUtils::Table<NODEI, 0>& nodes);
  std::vector<int> first;
  std::vector<int> next;
  std::vector<bool> written;  // a hand-made cycle is written once
};

void appendEscaped(std::string* out, const char* text);
bool writeTree(const TUtils::Table<NODEI, 0>& nodes, ChildIndex& index, int root, int depth, Sink* sink);
bool writeTreeToStream(const TUtils::Table<NODEI, 0>& nodes, ChildIndex& index, int root, int depth,
                       PStream* stream);

}  // namespace pxml_internal

#endif  // TOLVA_PXML_INTERNAL_H
