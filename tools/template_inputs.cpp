// Reading the FileSet/FN entries of an install template for packing.
#include "template_inputs.h"

#include <algorithm>
#include <cstring>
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
  std::vector<PackInput> inputs;
  for (int set = doc.FindTag("FileSet", -1); set >= 0;
       set = doc.FindTag("FileSet", set)) {
    for (int fn = doc.FindChild(set, "FN", -1); fn >= 0;
         fn = doc.FindChild(set, "FN", fn)) {
      const NODEI* node = doc.GetNode(fn);
      if (node == nullptr || node->data == nullptr || node->data[0] == '\0')
        continue;
      const std::string_view text = node->data;
      std::string relative(text);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      PackInput input;
      const char* alias = doc.ParVal(fn, "Alias");
      input.alias = alias != nullptr ? std::string(alias) : AliasFromFnText(text);
      input.path = relative.front() == '/' || base_dir.empty()
                       ? relative
                       : base_dir + "/" + relative;
      input.file_name = FileNameFromPath(text);
      const bool repeated =
          std::any_of(inputs.begin(), inputs.end(), [&](const PackInput& seen) {
            return seen.alias == input.alias && seen.path == input.path;
          });
      if (!repeated) inputs.push_back(std::move(input));
    }
  }
  return inputs;
}
