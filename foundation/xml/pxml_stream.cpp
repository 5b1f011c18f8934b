// The parts of the XML document that go through streams: reading a file or
// stream whole before parsing, and writing a subtree to a stream.
#include <climits>
#include <memory>

#include "pstream.h"
#include "pxml.h"
#include "pxml_internal.h"

namespace pxml_internal {
namespace {

class StreamSink : public Sink {
 public:
  explicit StreamSink(PStream* stream) : stream_(stream) {}

 protected:
  bool put(const char* data, size_t length) override {
    while (length > 0) {
      int piece = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
      int written = 0;
      if (stream_->Write(data, piece, written) != 0 || written <= 0) return false;
      data += written;
      length -= static_cast<size_t>(written);
    }
    return true;
  }

 private:
  PStream* stream_;
};

}  // namespace

bool writeTreeToStream(const TUtils::Table<NODEI, 0>& nodes, const ChildIndex& index,
                       std::vector<bool>& written, int root, int depth, PStream* stream) {
  StreamSink sink(stream);
  return writeTree(nodes, index, written, root, depth, &sink);
}

}  // namespace pxml_internal

int PXML::ParseFile(const char* name) {
  PFileStream file;
  int rc = file.Open(name, PFileStream::kAccessRead, 0, 0);
  if (rc != 0) return rc;
  return ParseStream(&file);
}

int PXML::ParseStream(PStream* stream) {
  if (stream == nullptr) return 1;
  if (!stream->Opened() && stream->Open() != 0) return 1;

  int64_t size = stream->Size();
  // Lengths inside the document are signed 32-bit.
  if (size < 0 || size > INT_MAX - 1) {
    stream->Close();
    return -3;
  }
  std::unique_ptr<char[]> text(new char[static_cast<size_t>(size) + 1]);
  int got = 0;
  int rc = size > 0 ? stream->Read(text.get(), static_cast<int>(size), got) : 0;
  stream->Close();
  if (rc != 0) return rc;
  if (got < size) return -3;
  text[static_cast<size_t>(size)] = '\0';
  ParseTag(text.get(), static_cast<size_t>(size));
  return 0;
}
