/*
 * Checks that the exceptions format and cut their messages, and that error chains share, append
 * and render as declared. The chain test builds two single-record handles, appends one to a copy
 * of the other, and confirms that the original handle still holds one record.
 */
#include "errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Errors, ExceptionsFormatAndCutTheirMessages) {
  try {
    throw InstallerError("ERROR: cannot open %s (%d)", "/opt/x", 2);
  } catch (const GenericError& e) {
    EXPECT_STREQ(e.what(), "ERROR: cannot open /opt/x (2)");
  }
  std::string big(5000, 'a');
  // One byte of each buffer goes to the terminator: 4096 leaves 4095 characters, 1024 leaves 1023.
  EXPECT_EQ(std::strlen(GenericError("%s", big.c_str()).what()), 4095u);
  EXPECT_EQ(std::strlen(TUtils::ExceptionMsg("%s", big.c_str()).what()), 1023u);
  EXPECT_STREQ(TUtils::ExceptionMsg("n=%d", 5).what(), "n=5");
}

TEST(Errors, ErrorCodeChainsRender) {
  char buf[256];
  TUtils::ErrorCode none;
  EXPECT_FALSE(none);
  EXPECT_STREQ(none.getErrorString(buf, sizeof buf), "No error");
  EXPECT_EQ(none.code(), 0);

  TUtils::ErrorCode first("backup", 3, "cannot read %s", "a.txt");
  TUtils::ErrorCode second(nullptr, 5, "disk full");
  EXPECT_TRUE(first);
  EXPECT_EQ(first.code(), 3);
  EXPECT_STREQ(first.context(), "backup");
  EXPECT_EQ(second.context(), nullptr);

  TUtils::ErrorCode copy = first;  // shares; appending to it keeps first alone
  copy.append(second);
  EXPECT_EQ(copy.length(), 2);
  EXPECT_EQ(first.length(), 1);
  EXPECT_STREQ(copy.getErrorString(buf, sizeof buf), "[backup] cannot read a.txt\ndisk full");
  EXPECT_STREQ(first.getErrorString(buf, sizeof buf), "[backup] cannot read a.txt");
  // Nine bytes hold the eight characters of "[backup]" and the terminator, so the cut falls just
  // before the space.
  EXPECT_STREQ(copy.getErrorString(buf, 9), "[backup]");

  std::string big(700, 'm');
  TUtils::ErrorCode longer(nullptr, 1, "%s", big.c_str());
  EXPECT_EQ(std::strlen(longer.message()), 511u);
}
