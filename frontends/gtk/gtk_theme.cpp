// The colour theme as a GTK style sheet; see gtk_theme.h.
#include "gtk_theme.h"

#include <cstdio>

#include "InstallExchangeInfo.h"

namespace {

// Which theme colour styles which widgets, and the property it sets.
struct Rule {
  THEMECOLOUR colour;
  const char* selector;
  const char* property;
};

const Rule kRules[] = {
    {DialogForeground, "window.tolva, window.tolva label", "color"},
    {ActiveText, "window.tolva label", "color"},
    {InactiveText, "window.tolva label:disabled, window.tolva button:disabled label", "color"},
    {StaticElements, "window.tolva separator", "background-color"},
    {ListBackground, "window.tolva textview text, window.tolva treeview.view, window.tolva .tasks",
     "background-color"},
    {HighlightedText, "window.tolva treeview.view:selected, window.tolva textview text selection",
     "color"},
    {InputBoxBackground, "window.tolva entry", "background-color"},
    {InputBoxText, "window.tolva entry", "color"},
    {InvalidFieldBackground, "window.tolva entry.invalid", "background-color"},
    {InvalidFieldForeground, "window.tolva entry.invalid", "color"},
    {FieldForeground, "window.tolva checkbutton label, window.tolva radiobutton label, "
                      "window.tolva label.field", "color"},
    {FieldBackground, "window.tolva .fields", "background-color"},
    {ButtonsBackground, "window.tolva button", "background-color"},
    {ButtonsText, "window.tolva button label", "color"},
    {ActiveButtonsBackground, "window.tolva button:hover, window.tolva button:focus", "background-color"},
    {ActiveButtonsText, "window.tolva button:hover label, window.tolva button:focus label", "color"},
    {LinkButtons, "window.tolva button.link label", "color"},
    {ProgressBarForeground, "window.tolva progressbar progress", "background-color"},
    {ProgressBarBackground, "window.tolva progressbar trough", "background-color"},
};

void addRule(std::string* css, const char* selector, const char* property, THEMECOLOURVALUE colour) {
  const std::string value = CssColour(colour);
  if (value.empty()) return;
  *css += std::string(selector) + " { " + property + ": " + value + ";";
  // The system theme paints buttons and bars with images and gradients
  // that would hide a plain colour.
  if (std::string(property) == "background-color") *css += " background-image: none;";
  *css += " }\n";
}

}  // namespace

std::string CssColour(THEMECOLOURVALUE colour) {
  if (colour == kColourUnset || colour > 0xFFFFFFUL) return std::string();
  char text[8];
  std::snprintf(text, sizeof(text), "#%02x%02x%02x", static_cast<unsigned>(colour & 0xFF),
                static_cast<unsigned>((colour >> 8) & 0xFF), static_cast<unsigned>((colour >> 16) & 0xFF));
  return text;
}

std::string ThemeCss(const InstallExchangeInfo& engine, int dlg, int sub) {
  if (!engine.CustomThemedGUI()) return std::string();
  std::string css;
  for (const Rule& r : kRules) addRule(&css, r.selector, r.property, engine.GetThemeColour(r.colour));
  // A plain button colour would make a disabled button look like the others.
  if (engine.GetThemeColour(ButtonsBackground) != kColourUnset) {
    css += "window.tolva button:disabled { opacity: 0.45; }\n";
  }
  // The page's own colours (which the theme's dialog colours already
  // filled in) come last and win.
  const DLGCOLOURS page = engine.GetDlgColour(dlg, sub);
  THEMECOLOURVALUE background = page.background;
  if (background == kColourUnset) background = engine.GetThemeColour(DialogBackground);
  addRule(&css, "window.tolva, window.tolva .page", "background-color", background);
  addRule(&css, "window.tolva .page label", "color", page.foreground);
  return css;
}
