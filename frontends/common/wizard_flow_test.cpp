/*
 * Runs one table of labels through both label converters of WizardUI, so the underscore form and
 * the plain form are checked against the same input.
 */
#include "wizard_flow.h"

#include <gtest/gtest.h>

TEST(WizardFlowTest, MnemonicLabelsUseUnderscores) {
  const struct {
    const char* label;
    const char* mnemonic;
    const char* plain;
  } cases[] = {
      {"&Next", "_Next", "Next"},
      {"Save &As", "Save _As", "Save As"},
      {"R&&D", "R&D", "R&D"},
      {"snake_case", "snake__case", "snake_case"},  // a literal underscore stays one
      {"&A&B", "_AB", "AB"},                        // one mnemonic a label
      {"Finish", "Finish", "Finish"},
      {"trailing&", "trailing&", "trailing&"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mnemonic, WizardUI::MnemonicLabel(c.label)) << c.label;
    // A null key skips storing the shortcut letter, so only the returned text is compared here.
    EXPECT_EQ(c.plain, WizardUI::ButtonLabel(c.label, nullptr)) << c.label;
  }
}
