// The document model, the forgiving parser, the queries and the writer.
// The parser walks the input once with a pointer and its end; it keeps no
// recursion, so nesting depth is bounded only by memory. The writer walks
// the tree with an explicit stack for the same reason.
#include "pxml.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pxml_internal.h"

// Each length counts the entity without its terminator and must match it, because the escaping and
// unescaping code copies, compares and skips by this number.
const PXML::SYMMAP PXML::symmap[5] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'\'', "&apos;", 6}, {'"', "&quot;", 6}, {'>', "&gt;", 4},
};

namespace {

// The set is fixed and does not depend on the locale, unlike isspace.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The caller owns the result and releases it with delete[]. An empty view, whose data may be null,
// still gives an owned empty string.
char* dupText(std::string_view text) {
  char* copy = new char[text.size() + 1];
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// A null name matches nothing, not even an empty wanted name.
bool nameIs(const char* name, std::string_view wanted) {
  return name != nullptr && std::string_view(name) == wanted;
}

// Splits a node path at '/', after dropping one leading '/'. Empty
// components are kept: "a//b" has three.
class PathComponents {
 public:
  // A null path acts like "", which still yields one empty component, so a loop over next() runs
  // at least once.
  explicit PathComponents(const char* path) : rest_(path ? path : "") {
    if (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
  }
  // done_ is set while the final component is handed out, not on the call after it, so last() is
  // already correct inside the caller's loop. A trailing slash gives one more component: "a/"
  // yields "a" and then "".
  bool next(std::string_view* component) {
    if (done_) return false;
    size_t slash = rest_.find('/');
    if (slash == std::string_view::npos) {
      *component = rest_;
      done_ = true;
    } else {
      *component = rest_.substr(0, slash);
      rest_.remove_prefix(slash + 1);
    }
    return true;
  }
  bool last() const { return done_; }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The trimmed range of a text: blanks removed from both ends.
std::string_view tripHollow(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  // For an all-blank text the first loop runs to the end, b equals e and the result is empty; the
  // e > b test keeps the length from going below zero.
  return text.substr(b, e - b);
}

// Decodes the entities of text into a new heap string.
char* dupUnescaped(std::string_view text) {
  // Decoding never lengthens a text, since an entity of four or more characters becomes one, so
  // size + 1 bytes hold the result and its terminator.
  char* copy = new char[text.size() + 1];
  PXML::UnescapeData(copy, static_cast<int>(text.size()) + 1, text.data(), static_cast<int>(text.size()));
  return copy;
}

}  // namespace

// --- SmallStrAllocator -------------------------------------------------------

SmallStrAllocator::~SmallStrAllocator() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

char* SmallStrAllocator::Copy(const char* text, size_t length) {
  size_t need = length + 1;
  Block* target = blocks_;
  // Only the head block is tried. With 250 of 256 bytes used, a need of 10 starts a new block and
  // the last 6 bytes of the old one stay unused.
  if (target == nullptr || target->capacity - target->used < need) {
    size_t capacity = need > static_cast<size_t>(kBlockSize) ? need : kBlockSize;
    void* raw = std::malloc(sizeof(Block) + capacity);
    if (raw == nullptr) throw std::bad_alloc();
    Block* fresh = static_cast<Block*>(raw);
    fresh->used = 0;
    fresh->capacity = capacity;
    // In an empty pool even an oversized block becomes the head. This copy fills it exactly, so
    // the next string allocates again.
    if (need > static_cast<size_t>(kBlockSize) && blocks_ != nullptr) {
      // An oversized string gets its own block; keep carving from the
      // current one afterwards.
      fresh->next = blocks_->next;
      blocks_->next = fresh;
    } else {
      fresh->next = blocks_;
      blocks_ = fresh;
    }
    target = fresh;
  }
  // The characters start right behind the block header, which is where target + 1 points.
  char* out = reinterpret_cast<char*>(target + 1) + target->used;
  if (length > 0) std::memcpy(out, text, length);
  out[length] = '\0';
  target->used += need;
  return out;
}

// --- PStrPairList ------------------------------------------------------------

const char* PStrPairList::GetName(int i) const {
  const StrPair* pair = entries_.At(i);
  return pair ? pair->name : nullptr;
}

const char* PStrPairList::GetValue(int i) const {
  const StrPair* pair = entries_.At(i);
  return pair ? pair->value : nullptr;
}

int PStrPairList::Add(const char* name, const char* value) {
  StrPair pair;
  pair.name = name ? pool_.Copy(name, std::strlen(name)) : nullptr;
  pair.value = value ? pool_.Copy(value, std::strlen(value)) : nullptr;
  return entries_.Add(pair);
}

int PStrPairList::Add(std::string_view name, std::string_view value) {
  StrPair pair;
  pair.name = pool_.Copy(name.data(), name.size());
  pair.value = pool_.Copy(value.data(), value.size());
  return entries_.Add(pair);
}

bool PStrPairList::SetValue(int i, const char* value) {
  StrPair* pair = entries_.At(i);
  if (pair == nullptr) return false;
  pair->value = value ? pool_.Copy(value, std::strlen(value)) : nullptr;
  return true;
}

int PStrPairList::FindLast(const char* name) const {
  if (name == nullptr) return -1;
  // Searching backwards makes the last of several equal names win, both when ParVal reads and when
  // SetParVal replaces.
  for (int i = entries_.Count() - 1; i >= 0; --i) {
    const char* candidate = entries_[i].name;
    if (candidate != nullptr && strcasecmp(candidate, name) == 0) return i;
  }
  return -1;
}

// --- NODEI, PDynBuf ----------------------------------------------------------

void NODEI::setData(const char* text) {
  // The copy is made before the old text is freed, so text may point into the current data.
  char* copy = text ? dupText(text) : nullptr;
  delete[] data;
  data = copy;
}

PDynBuf::~PDynBuf() { std::free(buf_); }

void PDynBuf::Reserve(size_t n) {
  if (n <= capacity_) return;
  size_t capacity = n + 2048;
  // On the first call buf_ is null and realloc acts as malloc. On failure buf_ and capacity_ are
  // unchanged, so the destructor still frees the old buffer.
  void* grown = std::realloc(buf_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  buf_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

// --- PXML: nodes -------------------------------------------------------------

PXML::PXML() = default;

// NODEI has no destructor, so its parts are freed here. Whatever is stored in a node must match
// these forms: attributes from new, data and name from new[].
PXML::~PXML() {
  for (NODEI& node : nodes_) {
    delete node.attributes;
    delete[] node.data;
    delete[] node.name;
  }
}

int PXML::OnEnumBranch(int, int, int, PList<int>*) { return 0; }

// Both allocations are held by smart pointers until the table has made room, so an exception on
// the way leaks nothing and leaves no half-filled node. Adding may move the table, which
// invalidates NODEI pointers and references taken before.
int PXML::addNode(std::string_view name, int parent) {
  ++changes_;
  auto attributes = std::make_unique<PStrPairList>();
  std::unique_ptr<char[]> copy(dupText(name));
  int id = nodes_.AddEmpty();
  NODEI& node = nodes_[id];
  node.attributes = attributes.release();
  node.data = nullptr;
  node.name = copy.release();
  node.index = id;
  node.parent = parent;
  return id;
}

int PXML::AddNode(const char* name, int parent) { return addNode(name ? name : "", parent); }

// --- PXML: parsing -----------------------------------------------------------

int PXML::ParseText(const char* text, size_t length) {
  if (text != nullptr) ParseTag(text, length);
  return 0;
}

namespace {

// Reads "name attr='v' attr2="w"" (already trimmed) into the node.
// Whatever the content holds, reading stops at its end; attributes read
// before a cut stay.
void parseTagname(std::string_view content, PStrPairList* attributes, PDynBuf* scratch) {
  const char* p = content.data();
  const char* end = p + content.size();
  while (p < end && !isBlank(*p) && *p != '/') ++p;

  // Sizing the table once keeps a tag with very many attributes linear.
  int quotes = 0;
  // An attribute needs two quote characters, so half the count is an upper bound: a='1' b='2' has
  // four quotes and reserves two entries. Quotes of the other kind inside a value only raise the
  // bound.
  for (const char* q = p; q < end; ++q) quotes += (*q == '"' || *q == '\'');
  if (quotes >= 2) attributes->Reserve(quotes / 2);

  for (;;) {
    while (p < end && (isBlank(*p) || *p == '/')) ++p;
    if (p == end) return;
    const char* name = p;
    while (p < end && !isBlank(*p) && *p != '=') ++p;
    if (p == end) return;
    // The name is fixed here, before the search for the opening quote passes over whatever stands
    // between. That is why name = "v" with blanks around the equals sign reads like name="v".
    std::string_view attr_name(name, static_cast<size_t>(p - name));
    while (p < end && *p != '"' && *p != '\'') ++p;
    if (p == end) return;
    char quote = *p++;
    const char* value = p;
    // Only the quote character that opened the value closes it, so "it's" keeps its apostrophe.
    // Without a closing quote this attribute is dropped.
    const char* close = static_cast<const char*>(std::memchr(p, quote, static_cast<size_t>(end - p)));
    if (close == nullptr) return;
    int value_len = static_cast<int>(close - value);
    // The one scratch buffer serves every tag of a parse. Its content lasts only until the next
    // value, so Add has to copy it into the pool at once.
    scratch->Reserve(static_cast<size_t>(value_len) + 1);
    int decoded = PXML::UnescapeData(scratch->GetBuf(), value_len + 1, value, value_len);
    attributes->Add(attr_name, std::string_view(scratch->GetBuf(), static_cast<size_t>(decoded)));
    p = close + 1;
  }
}

}  // namespace

// Walks the text once, with open and the nodes' parent links standing in for a stack. A start tag
// adds a node below open and becomes open itself; an end tag moves open back to the parent. End
// tags count by position alone, their names are not compared. Reading stops when the first element
// of this call is closed, so one call adds at most one top-level element.
void PXML::ParseTag(const char* text, size_t length) {
  if (text == nullptr) return;
  ++changes_;
  // Lengths and ids are signed 32-bit; a larger text is read up to that.
  if (length > static_cast<size_t>(INT_MAX) - 1) length = static_cast<size_t>(INT_MAX) - 1;
  // The text is a C string: a zero byte ends it like the end of the input,
  // so that no name, text or value can hide bytes behind a terminator.
  length = strnlen(text, length);
  const char* p = text;
  const char* const end = text + length;
  const char* text_start = p;  // start of the text collected since the last markup
  int open = -1;               // innermost open element
  int last = -1;               // most recently created node
  PDynBuf scratch;

  // Every element starts with '<' not followed by '/': sizing the node
  // table once saves the repeated moves of a growing table on large
  // templates. The count is only an upper bound (markup after the root
  // element is never read), so the reservation is capped; beyond it the
  // table grows by doubling and memory follows the nodes really kept.
  constexpr size_t kMaxReservedNodes = size_t{1} << 16;
  size_t marks = 0;
  for (const char* c = p; marks < kMaxReservedNodes &&
                          (c = static_cast<const char*>(std::memchr(c, '<', static_cast<size_t>(end - c))));
       ++c) {
    if (c + 1 == end || c[1] != '/') ++marks;
  }
  // The comparison keeps Count() + marks within the range of int.
  if (marks > 0 && marks < static_cast<size_t>(INT_MAX) - static_cast<size_t>(nodes_.Count())) {
    nodes_.Reserve(nodes_.Count() + static_cast<int>(marks));
  }

  while (p < end) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (lt == nullptr) return;
    const char* q = lt + 1;
    size_t left = static_cast<size_t>(end - q);

    // Comments are recognised before tags because they may contain '>', where the tag search below
    // would cut them and create a node.
    if (left >= 3 && q[0] == '!' && q[1] == '-' && q[2] == '-') {
      const char* c = q + 3;
      const char* resume = nullptr;
      for (; end - c >= 3; ++c) {
        if (c[0] == '-' && c[1] == '-' && (c[2] == '>' || c[2] == '-')) {
          resume = c + 3;
          break;
        }
      }
      // A comment that is never closed swallows the rest of the text; the nodes read so far stay.
      if (resume == nullptr) return;
      // Moving text_start drops the text collected before the comment: <a>x<!-- c -->y</a> gives a
      // the text "y".
      p = text_start = resume;
      continue;
    }

    if (left >= 1 && q[0] == '?') {
      const char* c = q + 1;
      while (c < end && *c != '?' && !(c + 1 < end && c[1] == '>')) ++c;
      // Reading resumes at the next '<', so nothing between the instruction and that mark is
      // collected as text.
      const char* next = static_cast<const char*>(std::memchr(c, '<', static_cast<size_t>(end - c)));
      if (next == nullptr) return;
      p = text_start = next;
      continue;
    }

    const char* gt = static_cast<const char*>(std::memchr(q, '>', left));
    if (gt == nullptr) return;  // a tag cut by the end of the text
    std::string_view content(q, static_cast<size_t>(gt - q));

    if (!content.empty() && content.front() == '/') {
      if (open < 0) return;
      // Text goes only to a leaf, which at its own end tag is still the most recent node and has
      // null data. In <a><b>x</b></a> the first end tag stores "x" in b. At the second, last is
      // still b and its data is set, so a keeps the null that marks an element with children.
      NODEI* recent = nodes_.At(last);
      if (recent != nullptr && recent->data == nullptr) {
        recent->data = dupUnescaped(tripHollow(std::string_view(text_start, static_cast<size_t>(lt - text_start))));
      }
      open = nodes_[open].parent;
      p = text_start = gt + 1;
      if (open < 0) return;
      continue;
    }

    std::string_view trimmed = tripHollow(content);
    size_t name_len = 0;
    while (name_len < trimmed.size() && !isBlank(trimmed[name_len]) && trimmed[name_len] != '/') ++name_len;
    int id = addNode(trimmed.substr(0, name_len), open);
    // The node is looked up by id again after addNode, since a reference taken earlier could point
    // into the table's old memory.
    parseTagname(trimmed, nodes_[id].attributes, &scratch);
    last = id;
    open = id;
    if (!content.empty() && content.back() == '/') {
      // The empty text marks the element as finished. In <a><b/>x</a> a null here would let the
      // end tag of a store "x" in b.
      nodes_[id].data = dupText("");
      open = nodes_[id].parent;
    }
    p = text_start = gt + 1;
    if (open < 0) return;
  }
}

// --- PXML: queries -----------------------------------------------------------

int PXML::FindTag(const char* name, int after) const {
  if (name == nullptr) return -1;
  for (int i = after < 0 ? 0 : after + 1; i < nodes_.Count(); ++i) {
    if (nameIs(nodes_[i].name, name)) return i;
  }
  return -1;
}

// index_ is tested as well as the counters because both counters start at 0, so their being equal
// does not prove that an index exists. The returned reference describes the tree only until the
// next change.
const pxml_internal::ChildIndex& PXML::childIndex() const {
  if (!index_ || indexed_at_ != changes_) {
    if (!index_) index_ = std::make_unique<pxml_internal::ChildIndex>();
    index_->build(nodes_);
    indexed_at_ = changes_;
  }
  return *index_;
}

int PXML::firstChildNamed(int parent, std::string_view name, int after) const {
  const int from = after < 0 ? 0 : after + 1;
  const pxml_internal::ChildIndex& index = childIndex();
  if (index.covers(parent)) {
    const int* end = index.end(parent);
    // Child lists are sorted by id, so the binary search skips the siblings up to after. With
    // children 3, 7 and 9 and after 3, from is 4 and the walk starts at 7.
    for (const int* c = std::lower_bound(index.begin(parent), end, from); c != end; ++c) {
      if (nameIs(nodes_[*c].name, name)) return *c;
    }
    return -1;
  }
  // A parent that is no node can still be named by a hand-set parent.
  for (int i = from; i < nodes_.Count(); ++i) {
    if (nodes_[i].parent == parent && nameIs(nodes_[i].name, name)) return i;
  }
  return -1;
}

int PXML::FindChild(int parent, const char* name, int after) const {
  if (name == nullptr) return -1;
  return firstChildNamed(parent, name, after);
}

int PXML::GetChildren(int node, PList<int>* list) const {
  if (list == nullptr) return 0;
  const pxml_internal::ChildIndex& index = childIndex();
  if (index.covers(node)) {
    list->Reserve(list->Count() + static_cast<int>(index.end(node) - index.begin(node)));
    for (const int* c = index.begin(node); c != index.end(node); ++c) list->Add(*c);
    return 0;
  }
  for (int i = 0; i < nodes_.Count(); ++i) {
    if (nodes_[i].parent == node) list->Add(i);
  }
  return 0;
}

int PXML::FindFullSubTag(int parent, const char* path) const {
  if (path == nullptr) return -1;
  PathComponents components(path);
  std::string_view component;
  int current = parent;
  while (components.next(&component)) {
    current = firstChildNamed(current, component, -1);
    // Stopping here matters: carrying -1 into the next step would search the top level instead.
    if (current < 0) return -1;
  }
  return current;
}

// With a as node 0 and its children b as nodes 1 and 2, the path "a/b" and after -1 match 0 and
// then 1. With after 1 the level starts at 0, where "a" is not found and is passed over, and "b"
// finds 2. With after 2 the result is -1.
int PXML::FindFullTag(const char* path, int after, PList<int>* list) const {
  if (path == nullptr) return -1;
  int level = -1;
  if (after >= 0) {
    const NODEI* start = nodes_.At(after);
    if (start != nullptr) level = start->parent;
  }
  PathComponents components(path);
  std::string_view component;
  int result = -1;
  while (components.next(&component)) {
    int found = firstChildNamed(level, component, after);
    // A miss overwrites the result too, so an earlier component's match is never returned for a
    // missing last one. That match has still been appended to list.
    result = found;
    if (found >= 0) {
      level = found;
      if (list != nullptr) list->Add(found);
    }
  }
  return result;
}

const char* PXML::ParVal(int node, const char* attribute) const {
  const NODEI* n = nodes_.At(node);
  if (n == nullptr || n->attributes == nullptr) return nullptr;
  // FindLast answers -1 for a null name, so a null attribute needs no test of its own here.
  int i = n->attributes->FindLast(attribute);
  return i < 0 ? nullptr : n->attributes->GetValue(i);
}

// --- PXML: changing ----------------------------------------------------------

int PXML::SetParVal(int node, const char* attribute, const char* value) {
  // changes_ is left alone because attributes play no part in the child index.
  NODEI* n = nodes_.At(node);
  if (n == nullptr || attribute == nullptr) return -1;
  if (n->attributes == nullptr) n->attributes = new PStrPairList();
  int i = n->attributes->FindLast(attribute);
  if (i >= 0) {
    n->attributes->SetValue(i, value);
  } else {
    n->attributes->Add(attribute, value);
  }
  return 0;
}

// On an empty document with parent -1, "a/b" creates node 0 with empty text and node 1 with the
// given text. Repeating the call with always_new reuses node 0 and adds node 2; without it node 1
// gets the new text. Each added node makes the child index stale, so the next lookup by name
// passes over the whole table again.
int PXML::SetTagData(int parent, const char* path, const char* text, bool always_new) {
  PathComponents components(path);
  std::string_view component;
  int current = parent;
  while (components.next(&component)) {
    bool last = components.last();
    int found = (last && always_new) ? -1 : firstChildNamed(current, component, -1);
    if (found >= 0) {
      if (last) nodes_[found].setData(text);
      current = found;
      continue;
    }
    int id = addNode(component, current);
    if (last) {
      nodes_[id].setData(text);
    } else {
      nodes_[id].data = dupText("");
    }
    current = id;
  }
  return current;
}

// --- escaping ----------------------------------------------------------------

int PXML::EscapeData(char* dest, int capacity, const char* source, int length) {
  if (dest == nullptr || capacity < 1) return 0;
  int written = 0;
  if (source != nullptr) {
    size_t n = length < 0 ? std::strlen(source) : static_cast<size_t>(length);
    for (size_t i = 0; i < n; ++i) {
      const SYMMAP* sym = nullptr;
      for (const SYMMAP& s : symmap) {
        if (s.ch == source[i]) sym = &s;
      }
      int need = sym ? sym->length : 1;
      // One byte is held back for the terminator, and the first piece that does not fit ends the
      // copy. With capacity 6, "a&b" stores "a", then 1 + 5 exceeds 5 and the result is 1.
      if (written + need > capacity - 1) break;
      if (sym) {
        std::memcpy(dest + written, sym->entity, static_cast<size_t>(sym->length));
      } else {
        dest[written] = source[i];
      }
      written += need;
    }
  }
  dest[written] = '\0';
  return written;
}

int PXML::UnescapeData(char* dest, int capacity, const char* source, int length) {
  if (dest == nullptr || capacity < 1) return 0;
  int written = 0;
  if (source != nullptr) {
    size_t n = length < 0 ? std::strlen(source) : static_cast<size_t>(length);
    size_t i = 0;
    while (i < n && written < capacity - 1) {
      char c = source[i];
      size_t step = 1;
      if (c == '&') {
        for (const SYMMAP& s : symmap) {
          size_t len = static_cast<size_t>(s.length);
          // The length test comes first so that memcmp stays inside the source. An ampersand that
          // starts none of the five entities is copied as it stands.
          if (n - i >= len && std::memcmp(source + i, s.entity, len) == 0) {
            c = s.ch;
            step = len;
            break;
          }
        }
      }
      // Decoded characters are not looked at again, so one call removes exactly one level of
      // escaping: "&amp;lt;" becomes "&lt;" and not "<".
      dest[written++] = c;
      i += step;
    }
  }
  dest[written] = '\0';
  return written;
}

// --- writing -----------------------------------------------------------------

namespace pxml_internal {

// Null and empty text are written alike, so an attribute with a null value comes back with an
// empty one when the output is parsed.
void appendEscaped(std::string* out, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p; ++p) {
    const PXML::SYMMAP* sym = nullptr;
    for (const PXML::SYMMAP& s : PXML::symmap) {
      if (s.ch == *p) sym = &s;
    }
    if (sym) {
      out->append(sym->entity, static_cast<size_t>(sym->length));
    } else {
      out->push_back(*p);
    }
  }
}

// Lays all child lists out in one array with a counting sort. Counting parent p at p + 2 makes
// offsets_[p + 1] the start and offsets_[p + 2] the end of its list once the sums are formed. For
// three nodes with parents -1, 0 and 0 the sums are 0, 1, 3, 3, 3: the top level owns slot 0, node
// 0 owns slots 1 and 2.
void ChildIndex::build(const TUtils::Table<NODEI, 0>& nodes) {
  const int count = nodes.Count();
  offsets_.assign(static_cast<size_t>(count) + 2, 0);
  for (int i = 0; i < count; ++i) {
    int parent = nodes[i].parent;
    if (parent >= -1 && parent < count) ++offsets_[static_cast<size_t>(parent + 2)];
  }
  for (size_t k = 1; k < offsets_.size(); ++k) offsets_[k] += offsets_[k - 1];
  ids_.resize(static_cast<size_t>(offsets_.back()));
  // Filled in id order, so every child list is sorted by id.
  std::vector<int> cursor(offsets_.begin(), offsets_.end() - 1);
  for (int i = 0; i < count; ++i) {
    int parent = nodes[i].parent;
    // This must be the same test as in the counting pass, or the slots would not match the counts.
    // A node with a parent outside the table is in no list, so WriteFile does not reach it.
    if (parent < -1 || parent >= count) continue;
    int& slot = cursor[static_cast<size_t>(parent + 1)];
    ids_[static_cast<size_t>(slot++)] = i;
  }
}

// Each stack frame is an element whose end tag is still due, with the range of children not yet
// visited; leaves are finished in open and get no frame. The frames point into index, so it must
// not be rebuilt during the walk. written needs one entry per node.
bool writeTree(const TUtils::Table<NODEI, 0>& nodes, const ChildIndex& index, std::vector<bool>& written,
               int root, int depth, Sink* sink) {
  struct Frame {
    int node;
    int depth;
    const int* next_child;
    const int* end;
  };
  std::vector<Frame> stack;
  std::string& out = sink->buffer;

  auto indent = [&out](int d) { out.append(static_cast<size_t>(d < 0 ? 0 : d), ' '); };
  auto name_of = [&nodes](int id) { return nodes[id].name ? nodes[id].name : ""; };

  // Writes the start tag; returns true when the element has children and
  // stays open.
  auto open = [&](int id, int d) {
    written[static_cast<size_t>(id)] = true;
    const NODEI& node = nodes[id];
    indent(d);
    out.push_back('<');
    out.append(name_of(id));
    if (node.attributes != nullptr) {
      for (int a = 0; a < node.attributes->Count(); ++a) {
        const char* name = node.attributes->GetName(a);
        out.push_back(' ');
        out.append(name ? name : "");
        out.append("=\"");
        appendEscaped(&out, node.attributes->GetValue(a));
        out.push_back('"');
      }
    }
    out.push_back('>');
    // Children take precedence over text: the data of an element that has both is not written.
    if (index.begin(id) != index.end(id)) {
      out.push_back('\n');
      stack.push_back({id, d, index.begin(id), index.end(id)});
      return true;
    }
    appendEscaped(&out, node.data);
    out.append("</");
    out.append(name_of(id));
    out.append(">\n");
    return false;
  };

  open(root, depth);
  if (!sink->flushIfFull()) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_child == top.end) {
      indent(top.depth);
      out.append("</");
      out.append(name_of(top.node));
      out.append(">\n");
      stack.pop_back();
    } else {
      // The child id and its depth are copied, and the frame advanced, before open runs. It may
      // push a frame and move the vector, after which top would dangle.
      int child = *top.next_child++;
      int d = top.depth + 1;
      if (!written[static_cast<size_t>(child)]) open(child, d);  // a hand-made cycle is written once
    }
    if (!sink->flushIfFull()) return false;
  }
  // Text still held in the buffer goes out here, so a failure in this final write also reaches the
  // caller.
  return sink->flush();
}

}  // namespace pxml_internal

int PXML::WriteFile(const char* name) {
  if (name == nullptr) return -1;
  // Mode "w" empties an existing file at once, so its old content is gone even when a later write
  // fails.
  std::FILE* file = std::fopen(name, "w");
  if (file == nullptr) return -1;
  const pxml_internal::ChildIndex& index = childIndex();
  // One set of marks serves all top-level elements, so it spans the whole file and not a single
  // tree.
  std::vector<bool> written(static_cast<size_t>(nodes_.Count()), false);
  pxml_internal::FileSink sink(file);
  int rc = 0;
  for (const int* top = index.begin(-1); top != index.end(-1) && rc == 0; ++top) {
    if (!pxml_internal::writeTree(nodes_, index, written, *top, 0, &sink)) rc = 1;
  }
  // fclose stands first in the condition so that the file is closed even after a failed write. Its
  // own result counts because buffered data may only reach the disk at this point.
  if (std::fclose(file) != 0 && rc == 0) rc = 1;
  return rc;
}

int PXML::WriteNode(int node, std::FILE* file, PStream* stream, int depth) {
  // The id is checked here because writeTree uses root as an index into the nodes and the marks
  // without testing it.
  if (nodes_.At(node) == nullptr || (file == nullptr && stream == nullptr)) return 1;
  const pxml_internal::ChildIndex& index = childIndex();
  std::vector<bool> written(static_cast<size_t>(nodes_.Count()), false);
  if (file != nullptr) {
    pxml_internal::FileSink sink(file);
    return pxml_internal::writeTree(nodes_, index, written, node, depth, &sink) ? 0 : 1;
  }
  return pxml_internal::writeTreeToStream(nodes_, index, written, node, depth, stream) ? 0 : 1;
}
