// Small readers of install-template values shared by the engine's template
// readers (dialogs, theme, file sets, default values): bounded attribute
// copies, decimal attributes, case-insensitive tag lookups and ";" lists.
// Everything here tolerates missing nodes and attributes.
#ifndef TOLVA_TEMPLATE_TEXT_H
#define TOLVA_TEMPLATE_TEXT_H

#include <string_view>

#include "pxml.h"

namespace TemplateText {

// Copies the attribute's value into dst, cut to at most max_chars
// characters (and to capacity - 1). An absent attribute leaves dst empty.
// True when the attribute exists.
bool CopyAttr(const PXML& doc, int node, const char* attr, char* dst, int capacity,
              int max_chars);
// The same for the element's own text; a node without text gives "".
bool CopyText(const PXML& doc, int node, char* dst, int capacity, int max_chars);
// True when the element carries the attribute, even one without a value.
bool HasAttr(const PXML& doc, int node, const char* attr);
// The element's text, or null when it has none.
const char* Text(const PXML& doc, int node);
// The element's tag name, "" for a bad id.
const char* Name(const PXML& doc, int node);

// The leading decimal integer of the attribute (strtol base 10, clamped to
// int); fallback when the attribute is absent.
int IntAttr(const PXML& doc, int node, const char* attr, int fallback);

// First node (any depth) whose tag name equals name ignoring case; -1.
int FindTagNoCase(const PXML& doc, const char* name);
// First direct child of parent whose tag name equals name ignoring case.
int FindChildNoCase(const PXML& doc, int parent, const char* name);

bool EqualsNoCase(std::string_view a, std::string_view b);
// True when text starts with prefix, ignoring case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The direct children of node, in document order.
inline PList<int> Children(const PXML& doc, int node) {
  PList<int> children(16);
  doc.GetChildren(node, &children);
  return children;
}

// Calls fn(id) for every element named tag, in document order.
template <class Fn>
void ForEachElement(const PXML& doc, const char* tag, Fn fn) {
  for (int id = doc.FindTag(tag, -1); id >= 0; id = doc.FindTag(tag, id)) fn(id);
}

// Calls fn(token) for every ";"-separated token of text, exactly as
// written: blanks around a token stay part of it, so "A; B" holds " B".
// Empty tokens are skipped. fn returns false to stop the walk.
template <class Fn>
void ForEachToken(const char* text, Fn fn) {
  if (text == nullptr) return;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t cut = rest.find(';');
    std::string_view token = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (token.empty()) continue;
    if (!fn(token)) return;
  }
}

}  // namespace TemplateText

#endif  // TOLVA_TEMPLATE_TEXT_H
