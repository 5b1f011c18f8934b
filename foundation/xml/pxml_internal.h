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

// The children of every node and of the top level in id order, built in
// one pass over the node table. Writing and the child queries walk it, so
// both stay linear in the number of nodes. A node whose parent is neither
// -1 nor an existing id is nobody's child here.
class ChildIndex {
 public:
  void build(const TUtils::Table<NODEI, 0>& nodes);
  // True for -1 and the ids the index was built over.
  bool covers(int parent) const {
    return parent >= -1 && static_cast<size_t>(parent) + 2 < offsets_.size();
  }
  // The children of parent (-1: the top level); parent must be covered.
  const int* begin(int parent) const { return at(offsets_[static_cast<size_t>(parent) + 1]); }
  const int* end(int parent) const { return at(offsets_[static_cast<size_t>(parent) + 2]); }

 private:
  std::vector<int> offsets_;  // children of p: ids_[offsets_[p + 1] .. offsets_[p + 2])
  std::vector<int> ids_;

  const int* at(int offset) const { return ids_.empty() ? nullptr : ids_.data() + offset; }
};

void appendEscaped(std::string* out, const char* text);
// written marks the nodes already written (one flag per node), so that a
// hand-made cycle is written once.
bool writeTree(const TUtils::Table<NODEI, 0>& nodes, const ChildIndex& index, std::vector<bool>& written,
               int root, int depth, Sink* sink);
bool writeTreeToStream(const TUtils::Table<NODEI, 0>& nodes, const ChildIndex& index,
                       std::vector<bool>& written, int root, int depth, PStream* stream);

}  // namespace pxml_internal

#endif  // TOLVA_PXML_INTERNAL_H
