// Reading the FileSet/FN entries of an install template for packing.
#include "template_inputs.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "pxml.h"

std::string AliasFromFnText(std::string_view text) {
  std::string alias;
  alias.reserve(text.size());
  for (char c : text)
    if (c != '/' && c != '\\') alias.push_back(c);
  return alias;
}

std::string FileNameFromPath(std::string_view text) {
  const size_t cut = text.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::string(text);
  return std::string(text.substr(cut + 1));
}

std::vector<PackInput> TemplateInputs(std::string_view template_text,
                                      const std::string& base_dir) {
  PXML doc;
  doc.ParseText(template_text);
  // Only const queries below: a writable node lookup would mark the
  // document's child index stale and make every FindChild rebuild it.
  const PXML& view = doc;
  std::vector<PackInput> inputs;
  std::unordered_set<std::string> seen;  // alias + '\0' + path
  for (int set = view.FindTag("FileSet", -1); set >= 0;
       set = view.FindTag("FileSet", set)) {
    for (int fn = view.FindChild(set, "FN", -1); fn >= 0;
         fn = view.FindChild(set, "FN", fn)) {
      const NODEI* node = view.GetNode(fn);
      if (node == nullptr || node->data == nullptr || node->data[0] == '\0')
        continue;
      const std::string_view text = node->data;
      std::string relative(text);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      PackInput input;
      const char* alias = view.ParVal(fn, "Alias");
      input.alias = alias != nullptr ? std::string(alias) : AliasFromFnText(text);
      input.path = relative.front() == '/' || base_dir.empty()
                       ? relative
                       : base_dir + "/" + relative;
      input.file_name = FileNameFromPath(text);
      input.executable = view.ParVal(fn, "Executable") != nullptr;
      std::string key = input.alias;
      key.push_back('\0');  // neither text can hold a NUL, so keys never collide
      key += input.path;
      if (seen.insert(std::move(key)).second) inputs.push_back(std::move(input));
    }
  }
  return inputs;
}
