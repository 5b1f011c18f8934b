// The colour theme of a graphical wizard: twenty indexed colours and named
// custom groups. Colours are 0x00BBGGRR values (red in the low byte);
// kColourUnset (0xFFFFFFFF) means "not set".
#ifndef TOLVA_INSTALLER_THEME_H
#define TOLVA_INSTALLER_THEME_H

#include "char_string.h"
#include "hash_map.h"

typedef unsigned long THEMECOLOURVALUE;
static const THEMECOLOURVALUE kColourUnset = 0xFFFFFFFFUL;

enum THEMECOLOUR {
  DialogBackground = 0,
  DialogForeground = 1,
  ListBackground = 2,
  InputBoxBackground = 3,
  InputBoxText = 4,
  LinkButtons = 5,
  ButtonsBackground = 6,
  ButtonsText = 7,
  ActiveButtonsBackground = 8,
  ActiveButtonsText = 9,
  ActiveText = 10,
  InactiveText = 11,
  HighlightedText = 12,
  ProgressBarForeground = 13,
  ProgressBarBackground = 14,
  FieldForeground = 15,
  FieldBackground = 16,
  InvalidFieldForeground = 17,
  InvalidFieldBackground = 18,
  StaticElements = 19,
  CustomGroup = 21
};

// The background and foreground colour of a dialog (GetDlgColour).
struct DLGCOLOURS {
  THEMECOLOURVALUE background;
  THEMECOLOURVALUE foreground;
};

class InstallerTheme {
 public:
  InstallerTheme() {
    for (int i = 0; i < 20; ++i) colours_[i] = kColourUnset;
  }
  // 0..19: the indexed colour; 21: the named custom group. Unset otherwise.
  THEMECOLOURVALUE getColour(THEMECOLOUR which, const char* group = nullptr) const {
    if (which >= 0 && which < 20) return colours_[which];
    if (which == CustomGroup && group != nullptr) {
      const THEMECOLOURVALUE* c = groups_.Find(group);
      if (c != nullptr) return *c;
    }
    return kColourUnset;
  }
  void setColour(unsigned long colour, THEMECOLOUR which, const char* group = nullptr) {
    if (which >= 0 && which < 20) {
      colours_[which] = colour;
    } else if (which == CustomGroup && group != nullptr) {
      groups_[group] = colour;
    }
  }

 private:
  THEMECOLOURVALUE colours_[20];
  TUtils::HashMap<THEMECOLOURVALUE> groups_;
};

#endif  // TOLVA_INSTALLER_THEME_H
