// PXML: the installer's own small XML document. Install templates, the
// launcher description, default-value files and the unattended
// configuration file are read into it and queried by node id; the
// configuration file is also built with it and written back.
//
// The reader is forgiving: it never fails on malformed markup and keeps
// whatever elements it recognises. Only elements, attributes and leaf text
// are kept; comments and processing instructions are skipped, and only the
// five predefined entities are decoded.
//
// A document is a flat table of nodes in creation order (document order of
// the start tags for parsed text). A node id is its index in that table;
// -1 means "no node" and, as a parent, the top level.
//
// The child queries walk an index of every node's children that is built
// in one pass on first use and rebuilt after the tree may have changed, so
// reading a whole document stays linear. Every non-const call counts as a
// possible change. Queries are therefore not safe to run concurrently from
// several threads on one document.
#ifndef TOLVA_PXML_H
#define TOLVA_PXML_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "plist.h"
#include "table.h"

class PStream;

namespace pxml_internal {
class ChildIndex;
}

// String pool of one attribute list: strings are carved from 256-byte
// blocks; a string that does not fit into the current block starts a new
// block, one longer than a block gets a block of its own. Everything is
// released together when the pool is destroyed.
class SmallStrAllocator {
 public:
  static constexpr int kBlockSize = 256;

  SmallStrAllocator() = default;
  ~SmallStrAllocator();
  SmallStrAllocator(const SmallStrAllocator&) = delete;
  SmallStrAllocator& operator=(const SmallStrAllocator&) = delete;

  // Copies length bytes of text and terminates the copy. The copy lives
  // until the pool is destroyed. Throws std::bad_alloc.
  char* Copy(const char* text, size_t length);

 private:
  struct Block {
    Block* next;
    size_t used;
    size_t capacity;
    // bytes follow
  };
  Block* blocks_ = nullptr;  // newest first; the first one is the current
};

// One attribute: name and value, either may be null. Both point into the
// owning list's pool.
struct StrPair {
  char* name;
  char* value;
};

// The attributes of one node, in the order they were read or added.
class PStrPairList {
 public:
  PStrPairList() = default;
  PStrPairList(const PStrPairList&) = delete;
  PStrPairList& operator=(const PStrPairList&) = delete;

  int Count() const { return entries_.Count(); }
  // Null for an index outside 0..Count()-1.
  const StrPair* Get(int i) const { return entries_.At(i); }
  const char* GetName(int i) const;
  const char* GetValue(int i) const;

  // Appends (name, value), copying both into the pool (null stays null).
  // Returns the new entry's index.
  int Add(const char* name, const char* value);
  int Add(std::string_view name, std::string_view value);
  // Replaces the value of entry i with a copy (null allowed); false when i
  // is out of range. The old value stays in the pool until the list goes.
  bool SetValue(int i, const char* value);
  // Index of the last entry whose name equals name ignoring case, or -1.
  int FindLast(const char* name) const;
  // Makes room for n entries without changing the growth step.
  void Reserve(int n) { entries_.Reserve(n); }

 private:
  TUtils::Table<StrPair, 20> entries_;
  SmallStrAllocator pool_;
};

// One element. The document owns name, data and attributes; they are
// released when the document is destroyed.
struct NODEI {
  PStrPairList* attributes;  // never null for a parsed or created node
  char* data;                // element text; null when the element has children
  char* name;                // tag name
  int index;                 // own id
  int parent;                // parent id, -1 for a top-level element

  // Replaces data with a heap copy of text, or with null.
  void setData(const char* text);
};

class PXML {
 public:
  // Entity table used by escaping and unescaping, in lookup order:
  // & < ' " >.
  struct SYMMAP {
    char ch;
    const char* entity;
    int length;
  };
  static const SYMMAP symmap[5];

  PXML();
  virtual ~PXML();
  PXML(const PXML&) = delete;
  PXML& operator=(const PXML&) = delete;

  // Extension hook kept for subclasses; nothing calls it. Returns 0.
  virtual int OnEnumBranch(int node, int depth, int flags, PList<int>* list);

  // --- reading ------------------------------------------------------------

  // Opens the file read-only and parses it: the stream's open error
  // (errno), or the result of ParseStream.
  int ParseFile(const char* name);
  // Reads the whole stream and parses it, appending to the nodes already in
  // the document. Opens a closed stream (failure: 1); a read error returns
  // the stream's code, a short read -3; otherwise 0. A stream that was read
  // is closed in every case.
  int ParseStream(PStream* stream);
  // Parses length bytes of text (no terminator needed), appending to the
  // document. The text ends at the first zero byte, if any. Never fails;
  // returns 0. Text beyond 2 GiB - 2 is ignored.
  int ParseText(const char* text, size_t length);
  int ParseText(std::string_view text) { return ParseText(text.data(), text.size()); }
  // The parser proper (see ParseText).
  void ParseTag(const char* text, size_t length);

  // --- nodes --------------------------------------------------------------

  int GetNodeCount() const { return nodes_.Count(); }
  // O(1); null for an id outside 0..GetNodeCount()-1. The pointer is valid
  // until the next node is added. The writable form lets the caller move a
  // node (change parent), so it marks the child index stale; a parent
  // changed through a pointer kept across a later query needs another
  // writable GetNode call before the next query sees the move.
  NODEI* GetNode(int id) {
    ++changes_;
    return nodes_.At(id);
  }
  const NODEI* GetNode(int id) const { return nodes_.At(id); }
  // Appends an element with an empty attribute list, no text and the given
  // parent (-1: top level); returns its id.
  int AddNode(const char* name, int parent);

  // --- queries (names compared exactly unless said otherwise) -------------

  // First node with id > after named name, at any depth; -1 if none.
  int FindTag(const char* name, int after) const;
  // First node with id > after, the given parent and that name; -1 if none.
  int FindChild(int parent, const char* name, int after) const;
  // Appends the ids of the node's children in id order (the list is not
  // cleared); -1 lists the top-level elements. Returns 0.
  int GetChildren(int node, PList<int>* list) const;
  // Resolves "a/b/c" (one leading '/' allowed) below parent, taking the
  // first match of every component; -1 as soon as one is missing.
  int FindFullSubTag(int parent, const char* path) const;
  // Resolves a path from the top level, or from the parent of after when
  // after >= 0, considering only ids > after. A missing component is passed
  // over (the level stays where it was), so calling again with the previous
  // match as after yields the next sibling of that match. Appends every
  // match to list when given. Returns the last component's match or -1.
  int FindFullTag(const char* path, int after, PList<int>* list) const;
  // Value of the node's last attribute named attribute ignoring case; null
  // for an id out of range, a missing attribute or a null value.
  const char* ParVal(int node, const char* attribute) const;

  // --- changing -----------------------------------------------------------

  // Sets the last attribute named attribute (ignoring case) or appends one
  // with the name as passed; value may be null. 0, or -1 for a bad id.
  int SetParVal(int node, const char* attribute, const char* value);
  // Create-on-write: walks path below parent creating missing components
  // (intermediate ones get empty text) and stores a copy of text (null
  // allowed) in the last one. With always_new the last component is always
  // a new node. Returns the id of the node that got the text.
  int SetTagData(int parent, const char* path, const char* text, bool always_new);

  // --- writing ------------------------------------------------------------

  // Writes every top-level element at depth 0, one space of indentation per
  // level, no declaration. 0; -1 when the file cannot be created; 1 when a
  // write fails (what was written stays).
  int WriteFile(const char* name);
  // Writes one element and everything below it to file or, when file is
  // null, to stream. 0, or 1 on the first failed write (or a bad id).
  int WriteNode(int node, std::FILE* file, PStream* stream, int depth);

  // Escape or unescape length bytes of source into dest of capacity bytes
  // (a negative length means up to the terminator). Both stop when dest is
  // full, never split an entity, always terminate dest (capacity >= 1) and
  // return the number of characters written.
  static int EscapeData(char* dest, int capacity, const char* source, int length);
  static int UnescapeData(char* dest, int capacity, const char* source, int length);

 private:
  int addNode(std::string_view name, int parent);
  // The child index, rebuilt first when the tree changed since it was made.
  const pxml_internal::ChildIndex& childIndex() const;
  // First child of parent with id > after and that name, or -1.
  int firstChildNamed(int parent, std::string_view name, int after) const;

  TUtils::Table<NODEI, 0> nodes_;
  uint64_t changes_ = 0;  // bumped by everything that may change the tree
  mutable uint64_t indexed_at_ = 0;
  mutable std::unique_ptr<pxml_internal::ChildIndex> index_;
};

// Growable byte buffer of the parser; grows 2048 bytes beyond the need.
class PDynBuf {
 public:
  PDynBuf() = default;
  ~PDynBuf();
  PDynBuf(const PDynBuf&) = delete;
  PDynBuf& operator=(const PDynBuf&) = delete;

  // Makes room for at least n bytes; the content is kept. Throws
  // std::bad_alloc.
  void Reserve(size_t n);
  char* GetBuf() { return buf_; }
  size_t Capacity() const { return capacity_; }

 private:
  char* buf_ = nullptr;
  size_t capacity_ = 0;
};

#endif  // TOLVA_PXML_H
