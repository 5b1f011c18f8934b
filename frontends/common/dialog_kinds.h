// What the numbers of the dialog model mean to a front-end that draws it:
// the kinds of controls, fields and buttons, and the few questions every
// front-end asks of them.
#ifndef TOLVA_FRONTEND_DIALOG_KINDS_H
#define TOLVA_FRONTEND_DIALOG_KINDS_H

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "DialogInfo.h"

namespace dialog_kinds {

// Control types.
constexpr int kText = 10;
constexpr int kImage = 11;
constexpr int kHLine = 12;
constexpr int kRichEditText = 13;
constexpr int kProgress = 14;
constexpr int kList = 15;
constexpr int kTaskLB = 16;
// Field types; an install parameter names its kind in its content.
constexpr int kDirectory = 30;
constexpr int kCheckBox = 31;
constexpr int kRadioButtons = 32;
constexpr int kInstallParameter = 34;
// Button flags.
constexpr int kHasShift = 1;
constexpr int kHasAction = 2;
constexpr int kLinkStyle = 4;
constexpr int kDefault = 16;

inline bool IsFieldKind(const FIELDINFO& f, int type, const char* parameter) {
  return f.type == type || (f.type == kInstallParameter && strcasecmp(f.content, parameter) == 0);
}
inline bool IsCheckBox(const FIELDINFO& f) { return IsFieldKind(f, kCheckBox, "CheckBox"); }
inline bool IsRadio(const FIELDINFO& f) { return IsFieldKind(f, kRadioButtons, "RadioButtons"); }
inline bool IsDirectory(const FIELDINFO& f) { return IsFieldKind(f, kDirectory, "Directory"); }

// The button's action starts with word (case ignored).
inline bool ActionIs(const BUTTONINFO& b, const char* word) {
  return (b.flags & kHasAction) != 0 && strncasecmp(b.action, word, std::strlen(word)) == 0;
}
inline bool IsForward(const BUTTONINFO& b) { return (b.flags & kHasShift) != 0 && b.dialogShift > 0; }
inline bool IsBackward(const BUTTONINFO& b) { return (b.flags & kHasShift) != 0 && b.dialogShift < 0; }

// The choices of a radio group, split at ";" (empty ones dropped).
inline std::vector<std::string> SplitChoices(const char* content) {
  std::vector<std::string> out;
  std::string piece;
  for (const char* p = content;; ++p) {
    if (*p == ';' || *p == '\0') {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
      if (*p == '\0') break;
    } else {
      piece.push_back(*p);
    }
  }
  return out;
}

}  // namespace dialog_kinds

#endif  // TOLVA_FRONTEND_DIALOG_KINDS_H
