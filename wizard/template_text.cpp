// Bounded readers of template attributes and texts.
#include "template_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tutils_string.h"

namespace TemplateText {

namespace {

void copyCut(const char* src, char* dst, int capacity, int max_chars) {
  if (dst == nullptr || capacity < 1) return;
  // The limit counts the terminator: max_chars 5 gives 6 in a buffer of 520, but a capacity of 4
  // wins and leaves room for 3 characters.
  int limit = max_chars + 1 < capacity ? max_chars + 1 : capacity;
  // A negative max_chars still leaves room for the terminator, so dst becomes "".
  if (limit < 1) limit = 1;
  tutils_strcpy_n(dst, src, limit);
}

}  // namespace

bool CopyAttr(const PXML& doc, int node, const char* attr, char* dst, int capacity,
              int max_chars) {
  const char* value = doc.ParVal(node, attr);
  // The copy runs before existence is known, so a default already in dst does not survive an
  // absent attribute.
  copyCut(value, dst, capacity, max_chars);
  // ParVal gives null also for an attribute whose value is null; such an
  // attribute still exists.
  return value != nullptr || HasAttr(doc, node, attr);
}

bool CopyText(const PXML& doc, int node, char* dst, int capacity, int max_chars) {
  const char* text = Text(doc, node);
  copyCut(text, dst, capacity, max_chars);
  return text != nullptr;
}

bool HasAttr(const PXML& doc, int node, const char* attr) {
  const NODEI* n = doc.GetNode(node);
  return n != nullptr && n->attributes != nullptr && n->attributes->FindLast(attr) >= 0;
}

const char* Text(const PXML& doc, int node) {
  const NODEI* n = doc.GetNode(node);
  return n != nullptr ? n->data : nullptr;
}

const char* Name(const PXML& doc, int node) {
  const NODEI* n = doc.GetNode(node);
  return (n != nullptr && n->name != nullptr) ? n->name : "";
}

int IntAttr(const PXML& doc, int node, const char* attr, int fallback) {
  const char* value = doc.ParVal(node, attr);
  // Only absence yields the fallback; text without leading digits, such as "abc", gives 0, and
  // "12px" gives 12.
  if (value == nullptr) return fallback;
  errno = 0;
  long v = std::strtol(value, nullptr, 10);
  // strtol saturates on overflow, so even an overlong number ends up clamped here instead of
  // wrapping in the cast.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int FindTagNoCase(const PXML& doc, const char* name) {
  int count = doc.GetNodeCount();
  for (int i = 0; i < count; ++i) {
    const NODEI* n = doc.GetNode(i);
    if (n->name != nullptr && strcasecmp(n->name, name) == 0) return i;
  }
  return -1;
}

int FindChildNoCase(const PXML& doc, int parent, const char* name) {
  // Accepting -1 lets a failed lookup be passed straight in as the parent.
  if (parent < 0 || name == nullptr) return -1;
  PList<int> children(16);
  doc.GetChildren(parent, &children);
  for (int i = 0; i < children.Count(); ++i) {
    // Only children after their parent count, as in document order.
    if (children[i] <= parent) continue;
    const NODEI* n = doc.GetNode(children[i]);
    if (n->name != nullptr && strcasecmp(n->name, name) == 0) return children[i];
  }
  return -1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The size test comes first because views need not be terminated; it keeps the comparison inside
  // both.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // Only the prefix's length is compared: "Group:Main" matches "group:" on its first 6 characters.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace TemplateText
