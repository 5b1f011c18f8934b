/*
 * Checks FindData against a small real directory: sorted order, the '/' mark on directories, null
 * outside the valid indexes, replacement by a new search, and '~' expansion.
 */
#include "find_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temp_root_test_helper.h"

TEST(FindData, SortedMatchesWithMarkedDirectories) {
  TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.makeDir("sub"));
  ASSERT_TRUE(root.writeFile("b.txt", "1"));
  ASSERT_TRUE(root.writeFile("a.txt", "1"));
  ASSERT_TRUE(root.writeFile("c.log", "1"));

  TUtils::FindData found((root / "*").c_str());
  ASSERT_EQ(found.size(), 4);
  EXPECT_EQ(std::string(found[0]), root / "a.txt");
  EXPECT_EQ(std::string(found[1]), root / "b.txt");
  EXPECT_EQ(std::string(found[2]), root / "c.log");
  EXPECT_EQ(std::string(found[3]), root / "sub/");
  EXPECT_EQ(found[4], nullptr);
  EXPECT_EQ(found[-1], nullptr);

  // Searching again replaces the result.
  EXPECT_EQ(found.search((root / "*.txt").c_str()), 2);
  EXPECT_EQ(found.size(), 2);
  EXPECT_EQ(found.search((root / "*.none").c_str()), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(found[0], nullptr);
  EXPECT_EQ(found.search(nullptr), 0);

  // '~' expands to HOME (pointed at the temporary root here).
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may invalidate the text that getenv returned.
  std::string saved = old_home != nullptr ? old_home : "";
  setenv("HOME", root.path().c_str(), 1);
  TUtils::FindData tilde("~/*.log");
  // HOME is restored before the assertions, since a failing ASSERT leaves the test at once and
  // later tests would see the temporary root.
  if (old_home != nullptr) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_EQ(tilde.size(), 1);
  EXPECT_EQ(std::string(tilde[0]), root / "c.log");
}
