// Which files a template asks to be packed, and under which alias.
#include "template_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The alias keeps the dots and drops only the separators, while the file name starts after the
// last separator of either kind.
TEST(TemplateInputs, DerivesAliasAndFileNameFromTheFnText) {
  const struct {
    const char* text;
    const char* alias;
    const char* file_name;
  } cases[] = {
      {"../gui/header.jpg", "..guiheader.jpg", "header.jpg"},
      {"x/tool.bin", "xtool.bin", "tool.bin"},
      {"plain.txt", "plain.txt", "plain.txt"},
      {"a\\b\\c.dll", "abc.dll", "c.dll"},
      {"mixed/dir\\f", "mixeddirf", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AliasFromFnText(c.text), c.alias);
    EXPECT_EQ(FileNameFromPath(c.text), c.file_name);
  }
}

// Ten candidates give five inputs. The lowercase tag, the empty FN, the FN outside a FileSet and
// the nested one are passed over, and the second "tool" repeats an alias and path already listed,
// though its Dest differs.
TEST(TemplateInputs, ListsEveryFnOfEveryFileSetInDocumentOrder) {
  const std::string text =
      "<Install>\n"
      " <FileSet Name=\"main\">\n"
      "  <FN Dest=\"[STDROOT]/bin\" Alias=\"tool\">bin/tool.bin</FN>\n"
      "  <FN Dest=\"d\">../gui/header.jpg</FN>\n"
      "  <fn Dest=\"d\">lower/case.tag</fn>\n"
      "  <FN Dest=\"d\"></FN>\n"
      "  <FN Alias=\"\">noalias/empty.txt</FN>\n"
      "  <FN>win\\path.txt</FN>\n"
      "  <FN Dest=\"again\" Alias=\"tool\">bin/tool.bin</FN>\n"
      " </FileSet>\n"
      " <Other><FN>not/in/a/fileset.txt</FN></Other>\n"
      " <FileSet>\n"
      "  <FN ALIAS=\"second\">/abs/file.dat</FN>\n"
      "  <Group><FN>nested/too/deep.txt</FN></Group>\n"
      " </FileSet>\n"
      "</Install>\n";
  const std::vector<PackInput> inputs = TemplateInputs(text, "/src/tmpl");
  // Alias="" stays an empty alias and is not derived from the text, and ALIAS is accepted as Alias
  // although tag names must match exactly.
  const struct {
    const char* alias;
    const char* path;
    const char* file_name;
  } expected[] = {
      {"tool", "/src/tmpl/bin/tool.bin", "tool.bin"},
      {"..guiheader.jpg", "/src/tmpl/../gui/header.jpg", "header.jpg"},
      {"", "/src/tmpl/noalias/empty.txt", "empty.txt"},
      {"winpath.txt", "/src/tmpl/win/path.txt", "path.txt"},
      {"second", "/abs/file.dat", "file.dat"},
  };
  // Must stop the test on a mismatch, since the loop indexes expected by the size of inputs.
  ASSERT_EQ(inputs.size(), std::size(expected));
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inputs[i].alias, expected[i].alias);
    EXPECT_EQ(inputs[i].path, expected[i].path);
    EXPECT_EQ(inputs[i].file_name, expected[i].file_name);
  }
}

// Text that is not XML or breaks off inside a tag gives an empty list, as a template without
// FileSet does; no error is reported.
TEST(TemplateInputs, TemplateWithoutFileSetsListsNothing) {
  for (const char* text : {"", "<Install/>", "<Install><FN>a.txt</FN></Install>",
                           "not xml at all", "<FileSet"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(TemplateInputs(text, "/x").empty());
  }
}

}  // namespace
