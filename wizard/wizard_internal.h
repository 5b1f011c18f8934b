// Helpers shared by the dialog readers and the colour theme.
#ifndef TOLVA_WIZARD_INTERNAL_H
#define TOLVA_WIZARD_INTERNAL_H

#include "InstallerTheme.h"

namespace Wizard {

// Alignment codes of HAlign / VAlign.
enum {
  kAlignLeft = 20,
  kAlignTop = 21,
  kAlignCenter = 22,
  kAlignRight = 23,
  kAlignBottom = 24
};

// Control types, from the tag name.
enum {
  kCtrlText = 10,
  kCtrlImage = 11,
  kCtrlHLine = 12,
  kCtrlRichEditText = 13,
  kCtrlProgress = 14,
  kCtrlList = 15,
  kCtrlTaskLB = 16,
  kCtrlBorder = 17,
  kCtrlSlideShow = 18
};

// Button flag bits.
enum {
  kButtonShift = 1,
  kButtonAction = 2,
  kButtonLinkStyle = 4,
  kButtonDisableable = 8,
  kButtonDefault = 16
};

// A hexadecimal colour text ("0x2a2a2a" or "2a2a2a") as 0x00BBGGRR. Null
// gives unset.
THEMECOLOURVALUE HexColour(const char* text);
// A colour attribute value: hexadecimal, or "Group:" and the name of a
// custom group of theme (unset when the group does not exist). Null gives
// unset.
THEMECOLOURVALUE AttrColour(const char* text, const InstallerTheme& theme);

// horizontal: left/right (+ center when allow_center); otherwise
// top/bottom (+ center). Absent or other text: 0.
int Alignment(const char* text, bool horizontal, bool allow_center);

}  // namespace Wizard

#endif  // TOLVA_WIZARD_INTERNAL_H
