// The template's colour theme as a GTK style sheet: every colour the theme
// (or the page's own colours) sets becomes a rule; an unset colour writes
// no rule, so the system theme stays in charge of it.
#ifndef TOLVA_GTK_THEME_H
#define TOLVA_GTK_THEME_H

#include <string>

#include "InstallerTheme.h"

class InstallExchangeInfo;

// "#rrggbb" for a colour of the dialog model (0x00BBGGRR); "" when unset.
std::string CssColour(THEMECOLOURVALUE colour);

// The style sheet for the page (dlg, sub) of engine: "" when the template
// is not themed.
std::string ThemeCss(const InstallExchangeInfo& engine, int dlg, int sub);

#endif  // TOLVA_GTK_THEME_H
