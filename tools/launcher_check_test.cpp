/*
 * Runs CheckLauncherDescription on small descriptions built in memory and looks for parts of the
 * expected messages. The descriptions start from a good pair of entries, which fileSet wraps in a
 * FileSet, and most cases append one faulty entry to it. The packed aliases match the good pair,
 * so a message can be traced to what a case added or left out.
 */
#include "launcher_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Looks for a part of a message, so the tests fix the telling words and leave the rest of the
// wording free.
bool mentions(const std::vector<std::string>& messages, const std::string& part) {
  for (const std::string& m : messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

// Holds the description itself and exactly the two aliases of kGood, so that kGood alone gives
// neither errors nor warnings.
const std::vector<std::string> kPacked = {"install.xml", "installer_console", "binary"};
const std::string kGood =
    "<FN Alias=\"installer_console\" Dest=\"fe\" Executable=\"1\">console/installer.bin</FN>"
    "<FN Alias=\"binary\" Dest=\"bin\">product.pkg</FN>";

std::string fileSet(const std::string& entries) { return "<I><FileSet>" + entries + "</FileSet></I>"; }

TEST(LauncherCheck, AcceptsAUsableDescription) {
  const LauncherCheck check = CheckLauncherDescription(fileSet(kGood), kPacked);
  EXPECT_TRUE(check.errors.empty()) << check.errors.front();
  EXPECT_TRUE(check.warnings.empty());
}

TEST(LauncherCheck, RefusesWhatTheLauncherCannotUse) {
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {"", "is not XML"},
      {"just text", "is not XML"},
      {"<I/>", "no FileSet"},
      {fileSet(kGood + "<FN Dest=\"x\">notes.txt</FN>"), "FN 3 (notes.txt): has no Alias"},
      {fileSet(kGood + "<FN Alias=\"manual\" Dest=\"doc\">m.pdf</FN>"),
       "FN 3 (alias \"manual\"): listed but not packed"},
      {fileSet("<FN Alias=\"binary\" Dest=\"bin\">product.pkg</FN>"), "no front-end entry"},
      {fileSet("<FN Alias=\"installer_console\" Dest=\"fe\">c</FN>"), "alias \"binary\""},
      {fileSet(kGood + "<FN Alias=\"binary\" Dest=\"b2\">p</FN>"), "already used by FN 2"},
      {fileSet(kGood + "<fn Alias=\"binary\" Dest=\"b\">p</fn>"), "<fn> in the FileSet"},
      {fileSet(kGood + "<FN Alias=\"binary\">p</FN>"), "has no Dest"},
      {fileSet(kGood + "<FN Alias=\"binary\" Dest=\"../up\">p</FN>"), "leaves the work folder"},
      {fileSet(kGood + "<FN Alias=\"binary\" Dest=\"d\">a/..</FN>"), "plain file name"},
  };
  // Other errors may appear beside the expected one: the entry with the destination "../up" also
  // repeats the alias "binary".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LauncherCheck check = CheckLauncherDescription(c.text, kPacked);
    EXPECT_TRUE(mentions(check.errors, c.says)) << (check.errors.empty() ? "" : check.errors.front());
  }
}

// An optional entry that is not packed and a packed file without an entry are both warnings, so
// errors must stay empty.
TEST(LauncherCheck, WarnsAboutFilesNeverExtracted) {
  std::vector<std::string> packed = kPacked;
  packed.push_back("stray");
  const LauncherCheck check = CheckLauncherDescription(
      fileSet(kGood + "<FN Alias=\"manual\" Dest=\"d\" OkIfMissing=\"1\">m.pdf</FN>"), packed);
  EXPECT_TRUE(check.errors.empty()) << check.errors.front();
  EXPECT_TRUE(mentions(check.warnings, "\"stray\" is listed by no FN"));
  EXPECT_TRUE(mentions(check.warnings, "(alias \"manual\"): not packed"));
}

}  // namespace
