// Colour values, the theme section and the resolution of element colours.
#include <gtest/gtest.h>

#include <string>

#include "template_test_engine.h"
#include "wizard_internal.h"

namespace {

// Hex colour texts are written red first and come back with red in the lowest byte, so "0xe84d00"
// gives 0x004de8. The 0x prefix may be left out or written in capitals. An unknown group, an empty
// group name and a null text give kColourUnset.
TEST(ColourTheme, ColourValues) {
  InstallerTheme theme;
  // The group's colour is stored in the result's byte order already, so "Group:WarningText" must
  // give back 0x123456 without a swap.
  theme.setColour(0x123456, CustomGroup, "WarningText");
  struct Case {
    const char* text;
    THEMECOLOURVALUE colour;
  } cases[] = {{"0xe84d00", 0x004de8},         {"2a2a2b", 0x2b2a2a},
               {"0XFF0000", 0x0000ff},         {"Group:WarningText", 0x123456},
               {"group:WarningText", 0x123456}, {"Group:Nope", kColourUnset},
               {"Group:", kColourUnset},        {nullptr, kColourUnset}};
  for (const Case& c : cases) {
    // The last case has a null text, so the trace shows a printable word in its place.
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(c.colour, Wizard::AttrColour(c.text, theme));
  }
}

// The tags carry different colours, so a wrong value in a check shows which tag it came from. The
// low byte of the text ends up as the high byte of the result: 0x000010 is read as 0x100000.
// InactiveText and the field and input backgrounds have no tag here, which leaves them to the
// fallbacks or unset.
const char* kThemedTemplate =
    "<QuarnGroupInstallation><Setup/>"
    "<ColourTheme>"
    "<DialogBackground>0x000010</DialogBackground>"
    "<DialogForeground>0x000020</DialogForeground>"
    "<DialogForeground Condition='[GUI_INSTALL]==7'>0x0000ff</DialogForeground>"
    "<ActiveText>0x000030</ActiveText>"
    "<ListBackground>0x000040</ListBackground>"
    "<StaticElements>0x000050</StaticElements>"
    "<ProgressBarForeground>0x000060</ProgressBarForeground>"
    "<ButtonsText>0x000070</ButtonsText>"
    "<LinkButtons>0x000080</LinkButtons>"
    "<ButtonsBackground>0x000090</ButtonsBackground>"
    "<ActiveButtonsText>0x0000a0</ActiveButtonsText>"
    "<InputBoxText>0x0000b0</InputBoxText>"
    "<CustomGroup Name='WarningText'>0xe84d00</CustomGroup>"
    "<CustomGroup>0x111111</CustomGroup>"
    "<Sparkle>0x222222</Sparkle>"
    "</ColourTheme>"
    "<Dialogs>"
    "<Page FgColour='Group:WarningText'>"
    "<Text x='1' y='1'>t</Text><Text x='1' y='1' FgColour='0x000001'>own</Text>"
    "<Image x='1' y='1'/><HLine x='1' y='1'/><RichEditText x='1' y='1'/>"
    "<Progress x='1' y='1'/><List x='1' y='1'/>"
    "<Field Type='CheckBox'>F</Field>"
    "<Button x='1' y='1'>Plain</Button><Button x='1' y='1' LinkStyle='1'>Link</Button>"
    "</Page>"
    "<Second Special='HasSubDialogs'><TaskList><S/></TaskList>"
    "<SubDialogs><S BkgColour='0x0000cc'/></SubDialogs></Second>"
    "</Dialogs></QuarnGroupInstallation>";

TEST(ColourTheme, ThemeSectionAndResolution) {
  TemplateTestEngine e(kThemedTemplate);
  // The theme has to be read before the dialogs, because the page's 'Group:WarningText' is looked
  // up in it while the page is read. InitTheme comes last, since it fills the colours that are
  // still unset in the finished records.
  ASSERT_EQ(0, e.ExtractColourThemeInfo());
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  e.InitTheme();

  EXPECT_TRUE(e.CustomThemedGUI());
  EXPECT_EQ(0x100000UL, e.GetThemeColour(DialogBackground));
  // The false condition leaves the earlier colour.
  EXPECT_EQ(0x200000UL, e.GetThemeColour(DialogForeground));
  EXPECT_EQ(kColourUnset, e.GetThemeColour(InactiveText));
  EXPECT_EQ(kColourUnset, e.GetThemeColour(CustomGroup));
  EXPECT_EQ(kColourUnset, e.GetThemeColour(static_cast<THEMECOLOUR>(20)));
  EXPECT_TRUE(
      e.console.contains("WARNING: Theme custom group tag missing a 'Name' attribute!\r\n"));
  EXPECT_TRUE(e.console.contains(
      "WARNING: Colour theme tag is not supported by installer: \"Sparkle\"\r\n"));

  // The page gives no BkgColour and so takes DialogBackground, while its FgColour goes through the
  // group: 0xe84d00 becomes 0x004de8.
  DLGCOLOURS page = e.GetDlgColour(0, -1);
  EXPECT_EQ(0x100000UL, page.background);
  EXPECT_EQ(0x004de8UL, page.foreground);

  // The index counts controls only. Fields and buttons of the same page go into tables of their
  // own, so the seven controls are numbered 0 to 6 in template order.
  struct Ctrl {
    int index;
    THEMECOLOURVALUE bkg, fg;
  } ctrls[] = {
      {0, 0x100000, 0x300000},           // Text: parent background, active text
      {1, 0x100000, 0x010000},           // explicit colour kept
      {2, 0x100000, kColourUnset},       // Image
      {3, kColourUnset, 0x500000},       // HLine
      {4, 0x400000, kColourUnset},       // RichEditText
      {5, kColourUnset, 0x600000},       // Progress: its background is unset in the theme
      {6, 0x400000, 0x300000},           // List
  };
  for (const Ctrl& c : ctrls) {
    SCOPED_TRACE(c.index);
    const UICTRL* ctrl = e.GetDlgItem(0, c.index, -1);
    EXPECT_EQ(c.bkg, ctrl->bkgColour);
    EXPECT_EQ(c.fg, ctrl->fgColour);
  }

  const FIELDINFO* f = e.GetField(0, 0, -1);
  EXPECT_EQ(0x100000UL, f->bkgColour);      // no FieldBackground: parent
  EXPECT_EQ(0x300000UL, f->labelColour);    // no FieldForeground: active text
  EXPECT_EQ(0xb00000UL, f->inputFgColour);
  // The theme gives no input background, and no other colour stands in for it.
  EXPECT_EQ(kColourUnset, f->inputBkgColour);
  EXPECT_EQ(0x900000UL, f->buttonBkgColour);
  EXPECT_EQ(0x700000UL, f->buttonFgColour);

  const BUTTONINFO* plain = e.GetDlgButton(0, 0, -1);
  EXPECT_EQ(0x700000UL, plain->fgColour);
  EXPECT_EQ(0x900000UL, plain->bkgColour);
  EXPECT_EQ(0xa00000UL, plain->activeFgColour);
  EXPECT_EQ(0x900000UL, plain->activeBkgColour);  // falls back to its background
  // LinkStyle='1' makes the button take the LinkButtons colour 0x000080 instead of ButtonsText.
  EXPECT_EQ(0x800000UL, e.GetDlgButton(0, 1, -1)->fgColour);

  // The sub-dialog keeps its explicit background, 0x0000cc read as 0xcc0000, and gets its unset
  // foreground from DialogForeground.
  DLGCOLOURS sub = e.GetDlgColour(1, 0);
  EXPECT_EQ(0xcc0000UL, sub.background);
  EXPECT_EQ(0x200000UL, sub.foreground);
}

TEST(ColourTheme, WithoutThemeOnlyExplicitColoursCount) {
  const std::string plain =
      "<QuarnGroupInstallation><Dialogs><A><Text x='1' y='1'>t</Text></A></Dialogs>"
      "</QuarnGroupInstallation>";
  TemplateTestEngine e(plain);
  EXPECT_EQ(-1, e.ExtractColourThemeInfo());
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  e.InitTheme();
  EXPECT_FALSE(e.CustomThemedGUI());
  EXPECT_EQ(kColourUnset, e.GetDlgItem(0, 0, -1)->fgColour);

  // A single explicit page colour is enough for the GUI to count as themed, even though no theme
  // section is read here.
  TemplateTestEngine coloured(
      "<QuarnGroupInstallation><Dialogs><A FgColour='0x010203'/></Dialogs>"
      "</QuarnGroupInstallation>");
  ASSERT_EQ(0, coloured.ExtractDialogsInfo(0));
  coloured.InitTheme();
  EXPECT_TRUE(coloured.CustomThemedGUI());
  EXPECT_EQ(0x030201UL, coloured.GetDlgColour(0, -1).foreground);
}

// A ColourTheme element that is the document's root gives -1, the same answer as no section, and
// leaves the theme unset.
TEST(ColourTheme, SectionAtDocumentStartIsIgnored) {
  TemplateTestEngine e("<ColourTheme><DialogBackground>0x10</DialogBackground></ColourTheme>");
  EXPECT_EQ(-1, e.ExtractColourThemeInfo());
  EXPECT_FALSE(e.CustomThemedGUI());
  EXPECT_EQ(kColourUnset, e.GetThemeColour(DialogBackground));
}

}  // namespace
