// The files an install template asks to be packed: the template itself
// under "install.xml" and every FN of its FileSet elements, each under
// its Alias or, without one, under the alias the engine derives from the
// FN text. The engine and the launcher look files up by these aliases, so
// the rules here mirror theirs.
#ifndef TOLVA_TOOLS_TEMPLATE_INPUTS_H
#define TOLVA_TOOLS_TEMPLATE_INPUTS_H

#include <string>
#include <string_view>
#include <vector>

struct PackInput {
  std::string alias;
  std::string path;       // where to read the bytes
  std::string file_name;  // stored in the record: the last path component
  bool executable = false;  // the FN has an Executable attribute
};

// The alias of an FN without Alias: its text with every "/" and "\"
// removed ("../gui/header.jpg" gives "..guiheader.jpg").
std::string AliasFromFnText(std::string_view text);

// The record's file name for a path text: what follows its last "/" or
// "\", the whole text when it holds none.
std::string FileNameFromPath(std::string_view text);

// Lists the FN entries of every FileSet element of template_text in
// document order: direct children tagged exactly "FN" with non-empty text.
// Paths are the FN text with "\" read as "/", taken relative to base_dir
// unless absolute. An entry repeating an earlier (alias, path) pair is
// listed once. The template itself is not part of the result.
std::vector<PackInput> TemplateInputs(std::string_view template_text,
                                      const std::string& base_dir);

#endif  // TOLVA_TOOLS_TEMPLATE_INPUTS_H
