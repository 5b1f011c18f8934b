// Configuration-file check of tolva-console; see config_check.h.
#include "config_check.h"

#include <strings.h>

#include <cstring>
#include <set>

#include "plist.h"
#include "pxml.h"
#include "template_text.h"
#include "wizard_flow.h"

namespace {

void addAll(const PXML& doc, const char* tag, const char* attr, std::set<std::string>* names) {
  for (int n = doc.FindTag(tag, -1); n >= 0; n = doc.FindTag(tag, n)) {
    const char* v = attr != nullptr ? doc.ParVal(n, attr) : TemplateText::Text(doc, n);
    if (v != nullptr && v[0] != '\0') names->insert(v);
  }
}

void addChildTexts(const PXML& doc, const char* section, std::set<std::string>* names) {
  int node = doc.FindTag(section, -1);
  if (node < 0) return;
  PList<int> children(5);
  doc.GetChildren(node, &children);
  for (int i = 0; i < children.Count(); ++i) {
    const char* t = TemplateText::Text(doc, children[i]);
    if (t != nullptr && t[0] != '\0') names->insert(t);
  }
}

// The variables the template's folder fields edit: where files go.
std::set<std::string> folderVariables(const PXML& doc) {
  std::set<std::string> names;
  for (int n = doc.FindTag("Field", -1); n >= 0; n = doc.FindTag("Field", n)) {
    const char* type = doc.ParVal(n, "Type");
    const char* content = doc.ParVal(n, "Content");
    const bool folder = type != nullptr && (strcasecmp(type, "Directory") == 0 ||
                                            (strcasecmp(type, "InstallParameter") == 0 &&
                                             content != nullptr && strcasecmp(content, "Directory") == 0));
    const char* var = TemplateText::Text(doc, n);
    if (folder && var != nullptr && var[0] != '\0') names.insert(var);
  }
  return names;
}

}  // namespace

std::string CheckConfigFile(const PXML& templ, const std::string& path, size_t maxValue,
                            const std::string& sysroot,
                            const std::vector<std::string>& installTypes) {
  PXML config;
  if (config.ParseFile(path.c_str()) != 0) return std::string();
  int defValues = config.FindTag("DefValues", -1);
  if (defValues < 0) {
    return "the configuration file " + path + " has no DefValues element; it is not a configuration file";
  }
  std::set<std::string> known;
  int templValues = templ.FindTag("DefValues", -1);
  if (templValues >= 0) {
    PList<int> children(5);
    templ.GetChildren(templValues, &children);
    for (int i = 0; i < children.Count(); ++i) {
      const char* name = templ.ParVal(children[i], "Name");
      if (name != nullptr && name[0] != '\0') known.insert(name);
    }
  }
  addAll(templ, "Field", nullptr, &known);
  addAll(templ, "Trigger", "Variable", &known);
  addChildTexts(templ, "InstallerControlVariables", &known);
  addChildTexts(templ, "InstallerExcludeVariables", &known);
  const std::string typeVar = WizardUI::kInstallTypeVariable;
  if (!installTypes.empty()) known.insert(typeVar);

  const std::set<std::string> folders = folderVariables(templ);
  std::string stage = sysroot;
  while (stage.size() > 1 && stage.back() == '/') stage.pop_back();
  if (stage == "/") stage.clear();
  PList<int> values(5);
  config.GetChildren(defValues, &values);
  std::string unknown;
  int unknownCount = 0;
  for (int i = 0; i < values.Count(); ++i) {
    int node = values[i];
    if (std::strcmp(TemplateText::Name(config, node), "Value") != 0) continue;
    const char* name = config.ParVal(node, "Name");
    if (name == nullptr || name[0] == '\0') continue;
    const char* text = TemplateText::Text(config, node);
    if (text != nullptr && std::strlen(text) > maxValue) {
      return "the configuration file " + path + " gives " + name + " a value of " +
             std::to_string(std::strlen(text)) + " characters; at most " +
             std::to_string(maxValue) + " fit";
    }
    if (!stage.empty() && folders.count(name) != 0 && text != nullptr && text[0] == '/' &&
        !(std::strncmp(text, stage.c_str(), stage.size()) == 0 &&
          (text[stage.size()] == '\0' || text[stage.size()] == '/'))) {
      return "the configuration file " + path + " puts " + name + " at " + text +
             ", outside the staging root " + stage +
             "; replay it without -sysroot=, or write the folder below the root (as $SYSROOT/...)";
    }
    if (!installTypes.empty() && typeVar == name) {
      const std::string chosen = text != nullptr ? text : "";
      bool named = false;
      std::string names;
      for (const auto& t : installTypes) {
        named = named || t == chosen;
        names += (names.empty() ? "" : ", ") + t;
      }
      // Replaying a choice the product does not offer would install
      // something the admin did not pick.
      if (!named) {
        return "the configuration file " + path + " chooses the install type \"" + chosen +
               "\", which this product does not have (it has " + names + ")";
      }
    }
    if (known.count(name) == 0) {
      if (unknownCount < 5) unknown += (unknownCount > 0 ? ", " : "") + std::string(name);
      ++unknownCount;
    }
  }
  if (unknownCount > 0) {
    return "the configuration file " + path + " does not belong to this product: it sets " +
           std::to_string(unknownCount) + " variable(s) the product does not have (" + unknown +
           (unknownCount > 5 ? ", ..." : "") + ")";
  }
  return std::string();
}
