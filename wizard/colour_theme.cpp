// The colour theme of a graphical wizard: reading the ColourTheme section,
// resolving the colours of every page element from it, and the colour
// getters of the exchange interface.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Installer.h"
#include "template_text.h"
#include "wizard_internal.h"

namespace Wizard {

// Colours pass through two stages here. ExtractColourThemeInfo parses the section into the theme
// table and sets customThemed; InitTheme then walks the pages and copies theme values into their
// elements. That copy goes through fill, which writes only to a colour still at kColourUnset, so a
// colour set on the element itself wins over the theme. Extraction therefore has to run before
// InitTheme, and GetDlgColour reports theme colours only once both have run.
THEMECOLOURVALUE HexColour(const char* text) {
  if (text == nullptr) return kColourUnset;
  // Base 16 accepts text with or without the 0x prefix. For "0xFF8000" the red byte FF moves to
  // the bottom and the result is 0x0080FF; bits above the low 24 are masked away.
  unsigned long c = std::strtoul(text, nullptr, 16);
  // The template writes 0xRRGGBB; front-ends want red in the low byte.
  return ((c & 0xFFUL) << 16) | (c & 0xFF00UL) | ((c >> 16) & 0xFFUL);
}

// A value such as "Group:Accent" is looked up by the name after the six-character prefix, so it
// depends on the CustomGroup entries already stored in the theme. Other text is read as a hex
// number.
THEMECOLOURVALUE AttrColour(const char* text, const InstallerTheme& theme) {
  if (text == nullptr) return kColourUnset;
  if (TemplateText::StartsWithNoCase(text, "Group:"))
    return theme.getColour(CustomGroup, text + 6);
  return HexColour(text);
}

// Zero means no alignment was recognised, which includes a word for the other axis: "top" with
// horizontal set gives 0.
int Alignment(const char* text, bool horizontal, bool allow_center) {
  if (text == nullptr) return 0;
  if (allow_center && strcasecmp(text, "center") == 0) return kAlignCenter;
  if (horizontal) {
    if (strcasecmp(text, "left") == 0) return kAlignLeft;
    if (strcasecmp(text, "right") == 0) return kAlignRight;
  } else {
    if (strcasecmp(text, "top") == 0) return kAlignTop;
    if (strcasecmp(text, "bottom") == 0) return kAlignBottom;
  }
  return 0;
}

}  // namespace Wizard

namespace {

// The order is significant: a tag's index here is cast directly to THEMECOLOUR, so the two must
// stay in step.
constexpr const char* kThemeTags[20] = {
    "DialogBackground",        "DialogForeground",       "ListBackground",
    "InputBoxBackground",      "InputBoxText",           "LinkButtons",
    "ButtonsBackground",       "ButtonsText",            "ActiveButtonsBackground",
    "ActiveButtonsText",       "ActiveText",             "InactiveText",
    "HighlightedText",         "ProgressBarForeground",  "ProgressBarBackground",
    "FieldForeground",         "FieldBackground",        "InvalidFieldForeground",
    "InvalidFieldBackground",  "StaticElements"};

void fill(THEMECOLOURVALUE& target, THEMECOLOURVALUE value) {
  if (target == kColourUnset) target = value;
}

// Searches nested subdialogs depth first and stops at the first hit. Colours set on controls,
// fields or buttons don't count.
bool explicitColours(const DLGINFO& dlg) {
  if (dlg.bkgColour != kColourUnset || dlg.fgColour != kColourUnset) return true;
  for (const DLGINFO& sub : dlg.subDialogs)
    if (explicitColours(sub)) return true;
  return false;
}

}  // namespace

int Installer::ExtractColourThemeInfo() {
  const int section = TemplateText::FindTagNoCase(xml, "ColourTheme");
  if (section <= 0) return -1;
  // Set before any child is read, so even an empty section makes the wizard themed.
  customThemed = true;

  PList<int> children(20);
  xml.GetChildren(section, &children);
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    const char* condition = xml.ParVal(node, "Condition");
    if (condition != nullptr && EvalCondition(condition) == 0) continue;
    const char* text = TemplateText::Text(xml, node);
    // Empty text has to be caught here, because HexColour would turn it into 0, which is black,
    // instead of unset.
    const THEMECOLOURVALUE colour =
        (text == nullptr || text[0] == '\0') ? kColourUnset : Wizard::HexColour(text);
    const char* tag = TemplateText::Name(xml, node);
    if (strcasecmp(tag, "CustomGroup") == 0) {
      const char* name = xml.ParVal(node, "Name");
      if (name != nullptr && name[0] != '\0')
        theme.setColour(colour, CustomGroup, name);
      else
        logLine("WARNING: Theme custom group tag missing a 'Name' attribute!");
      continue;
    }
    int which = -1;
    // The loop ends at the first match; "InputBoxText", for example, gives 4. If nothing matches,
    // which stays -1 and the tag is logged and skipped.
    for (int k = 0; k < 20 && which < 0; ++k)
      if (strcasecmp(tag, kThemeTags[k]) == 0) which = k;
    if (which < 0) {
      logLine("WARNING: Colour theme tag is not supported by installer: \"%s\"", tag);
      continue;
    }
    theme.setColour(colour, static_cast<THEMECOLOUR>(which));
  }
  return 0;
}

void Installer::InitTheme() {
  // This branch only decides the flag; no element colours are filled in.
  if (!customThemed) {
    // No theme section: the wizard counts as themed only when a page asks
    // for its own colours.
    for (const DLGINFO& dlg : dialogs)
      if (explicitColours(dlg)) customThemed = true;
    return;
  }
  for (DLGINFO& dlg : dialogs) SetDlgThemeColours(dlg);
}

void Installer::SetDlgThemeColours(DLGINFO& dlg) {
  // The page's own colours must be resolved first, since the calls below pass them on as
  // fallbacks. Subdialogs start again from the theme and don't inherit from their parent page.
  fill(dlg.bkgColour, theme.getColour(DialogBackground));
  fill(dlg.fgColour, theme.getColour(DialogForeground));
  for (UICTRL& c : dlg.controls) SetControlThemeColours(c, dlg.bkgColour, dlg.fgColour);
  for (FIELDINFO& f : dlg.fields) SetFieldThemeColours(f, dlg.bkgColour, dlg.fgColour);
  for (BUTTONINFO& b : dlg.buttons) SetButtonThemeColours(b, dlg.bkgColour, dlg.fgColour);
  for (DLGINFO& sub : dlg.subDialogs) SetDlgThemeColours(sub);
}

void Installer::SetControlThemeColours(UICTRL& ctrl, THEMECOLOURVALUE bkg, THEMECOLOURVALUE) {
  switch (ctrl.type) {
    case Wizard::kCtrlText:
      fill(ctrl.fgColour, theme.getColour(ActiveText));
      // Uses the page's resolved background, so a page that overrides its colour also changes the
      // backdrop of its text.
      fill(ctrl.bkgColour, bkg);
      break;
    case Wizard::kCtrlImage:
    case Wizard::kCtrlSlideShow:
      fill(ctrl.bkgColour, bkg);
      break;
    case Wizard::kCtrlHLine:
    case Wizard::kCtrlBorder:
      fill(ctrl.fgColour, theme.getColour(StaticElements));
      break;
    case Wizard::kCtrlRichEditText:
    case Wizard::kCtrlTaskLB:
      fill(ctrl.bkgColour, theme.getColour(ListBackground));
      break;
    case Wizard::kCtrlProgress:
      fill(ctrl.fgColour, theme.getColour(ProgressBarForeground));
      fill(ctrl.bkgColour, theme.getColour(ProgressBarBackground));
      break;
    case Wizard::kCtrlList:
      fill(ctrl.bkgColour, theme.getColour(ListBackground));
      fill(ctrl.fgColour, theme.getColour(ActiveText));
      break;
    default:
      break;
  }
}

void Installer::SetFieldThemeColours(FIELDINFO& field, THEMECOLOURVALUE bkg, THEMECOLOURVALUE) {
  const THEMECOLOURVALUE field_bkg = theme.getColour(FieldBackground);
  // A theme without FieldBackground lets the field take on the page background.
  fill(field.bkgColour, field_bkg != kColourUnset ? field_bkg : bkg);
  const THEMECOLOURVALUE field_fg = theme.getColour(FieldForeground);
  fill(field.labelColour, field_fg != kColourUnset ? field_fg : theme.getColour(ActiveText));
  fill(field.inputBkgColour, theme.getColour(InputBoxBackground));
  fill(field.inputFgColour, theme.getColour(InputBoxText));
  fill(field.buttonBkgColour, theme.getColour(ButtonsBackground));
  fill(field.buttonFgColour, theme.getColour(ButtonsText));
  fill(field.invalidBkgColour, theme.getColour(InvalidFieldBackground));
  fill(field.invalidFgColour, theme.getColour(InvalidFieldForeground));
}

// Normal colours are settled before active ones because the active pair falls back on them. With
// no ActiveButtonsText in the theme, a button with its own fgColour keeps that colour when active.
void Installer::SetButtonThemeColours(BUTTONINFO& button, THEMECOLOURVALUE, THEMECOLOURVALUE) {
  fill(button.fgColour, theme.getColour((button.flags & Wizard::kButtonLinkStyle) ? LinkButtons
                                                                                  : ButtonsText));
  fill(button.bkgColour, theme.getColour(ButtonsBackground));
  const THEMECOLOURVALUE active_fg = theme.getColour(ActiveButtonsText);
  fill(button.activeFgColour, active_fg != kColourUnset ? active_fg : button.fgColour);
  const THEMECOLOURVALUE active_bkg = theme.getColour(ActiveButtonsBackground);
  fill(button.activeBkgColour, active_bkg != kColourUnset ? active_bkg : button.bkgColour);
}

bool Installer::CustomThemedGUI() const { return customThemed; }

THEMECOLOURVALUE Installer::GetThemeColour(THEMECOLOUR which) const {
  // Valid values are 0 to 19, matching the indexes of kThemeTags.
  if (which < 0 || which >= 20) return kColourUnset;
  return theme.getColour(which);
}

// Both colours stay kColourUnset when GetDialogInfo finds no such page, so callers need no
// separate error check.
DLGCOLOURS Installer::GetDlgColour(int dlg, int subDlg) const {
  DLGCOLOURS colours;
  colours.background = kColourUnset;
  colours.foreground = kColourUnset;
  const DLGINFO* page = GetDialogInfo(dlg, subDlg);
  if (page != nullptr) {
    colours.background = page->bkgColour;
    colours.foreground = page->fgColour;
  }
  return colours;
}
