/*
 * Checks the colour conversion against a table, and the style sheet against a fake engine whose
 * theme switch, theme colours and page colours are plain fields. The style sheet cases set those
 * fields, ask for the sheet of page (0, -1) and look for rules as substrings, so the exact spacing
 * and selector text matter. A fresh fake is themed with its colours unset, so a case sets just
 * what it needs.
 */
#include "gtk_theme.h"

#include <gtest/gtest.h>

#include <map>

#include "InstallExchangeInfo.h"

namespace {

class ThemedEngine : public InstallExchangeInfo {
 public:
  bool themed = true;
  std::map<int, THEMECOLOURVALUE> colours;
  DLGCOLOURS page{kColourUnset, kColourUnset};
  bool CustomThemedGUI() const override { return themed; }
  THEMECOLOURVALUE GetThemeColour(THEMECOLOUR which) const override {
    auto it = colours.find(which);
    return it == colours.end() ? kColourUnset : it->second;
  }
  DLGCOLOURS GetDlgColour(int, int) const override { return page; }
};

}  // namespace

// The low byte is red: 0x004de8 holds e8, 4d, 00 from the bottom up and so reads "#e84d00".
// 0x1000000 has a bit above the three colour bytes and must come out empty, like an unset colour.
TEST(GtkThemeTest, ColoursAreStoredRedInTheLowByte) {
  const struct {
    THEMECOLOURVALUE stored;
    const char* css;
  } cases[] = {
      {0x004de8, "#e84d00"}, {0x000000, "#000000"}, {0xffffff, "#ffffff"},
      {0x123456, "#563412"}, {kColourUnset, ""},   {0x1000000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.css, CssColour(c.stored)) << std::hex << c.stored;
}

TEST(GtkThemeTest, OnlySetColoursBecomeRules) {
  ThemedEngine engine;
  engine.themed = false;
  engine.colours[DialogBackground] = 0x00ff00;
  EXPECT_EQ("", ThemeCss(engine, 0, -1)) << "an unthemed template keeps the system theme";

  engine.themed = true;
  engine.colours.clear();
  engine.colours[ButtonsBackground] = 0x332211;
  std::string css = ThemeCss(engine, 0, -1);
  EXPECT_NE(std::string::npos, css.find("window.tolva button { background-color: #112233; background-image: none; }"))
      << css;
  EXPECT_EQ(std::string::npos, css.find("entry")) << "unset input colours write nothing: " << css;
  EXPECT_EQ(std::string::npos, css.find(".page")) << css;
}

TEST(GtkThemeTest, ThePagesOwnBackgroundWinsOverTheThemes) {
  ThemedEngine engine;
  engine.colours[DialogBackground] = 0x0000ff;
  std::string css = ThemeCss(engine, 0, -1);
  EXPECT_NE(std::string::npos, css.find("window.tolva, window.tolva .page { background-color: #ff0000;"))
      << css;
  engine.page.background = 0x00ff00;
  engine.page.foreground = 0x010203;
  css = ThemeCss(engine, 0, -1);
  EXPECT_NE(std::string::npos, css.find("window.tolva, window.tolva .page { background-color: #00ff00;"))
      << css;
  EXPECT_NE(std::string::npos, css.find("window.tolva .page label { color: #030201; }")) << css;
}
