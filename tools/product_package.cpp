// The launcher description and the uninstaller entry of a one-step
// package; see product_package.h.
#include "product_package.h"

#include "pxml.h"
#include "template_inputs.h"

// Writes the launcher description of a package, and finds in an install template the file entry
// that provides its uninstaller. FindUninstallerEntry parses the template, reads the uninstall
// command and compares it with the destinations of the file entries, both brought to one slash
// form first. LauncherDescription builds its XML as plain text, so the names it is given pass
// through XmlEscaped on the way in. The two work on their arguments alone and can be called in
// either order.
const SdkFrontEnd kSdkFrontEnds[2] = {
    {"installer_gtk2", "tolva-gtk", false},
    {"installer_console", "tolva-console", true},
};

namespace {

// Collapses runs of '/' so "[STDROOT]//uninstall/x" and
// "[STDROOT]/uninstall/x" name the same file.
std::string collapsedSlashes(std::string_view text) {
  // Trailing slashes go too, but a lone "/" stays: "a//b/" becomes "a/b".
  std::string out;
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string XmlEscaped(const std::string& text) {
  std::string out;
  // A single pass over the input keeps the "&" of an entity just written from being escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

UninstallerEntry FindUninstallerEntry(std::string_view template_text) {
  PXML doc;
  doc.ParseText(template_text);
  const PXML& view = doc;
  UninstallerEntry entry;
  const int cmd = view.FindFullTag("QuarnGroupInstallation/Installation/Uninstall/UninstallCmd",
                                   -1, nullptr);
  const NODEI* cmd_node = view.GetNode(cmd);
  if (cmd < 0 || cmd_node == nullptr || cmd_node->data == nullptr) return entry;
  entry.command = trimmed(cmd_node->data);
  if (entry.command.empty()) return entry;
  // Set before the search, so a command that no FN installs returns found true with an empty
  // fn_text.
  entry.found = true;
  const std::string wanted = collapsedSlashes(entry.command);
  for (int set = view.FindTag("FileSet", -1); set >= 0; set = view.FindTag("FileSet", set)) {
    for (int fn = view.FindChild(set, "FN", -1); fn >= 0; fn = view.FindChild(set, "FN", fn)) {
      const NODEI* node = view.GetNode(fn);
      const char* dest = view.ParVal(fn, "Dest");
      if (node == nullptr || node->data == nullptr || node->data[0] == '\0' || dest == nullptr)
        continue;
      // Dest may already end in a slash: "[STDROOT]/uninstall/" and "bin/x" join to
      // "[STDROOT]/uninstall//x", which matches only after collapsing.
      if (collapsedSlashes(std::string(dest) + "/" + FileNameFromPath(node->data)) != wanted)
        continue;
      entry.fn_text = node->data;
      const char* alias = view.ParVal(fn, "Alias");
      entry.alias = alias != nullptr ? std::string(alias) : AliasFromFnText(node->data);
      // The attribute counts by being present; its value is not read.
      entry.executable = view.ParVal(fn, "Executable") != nullptr;
      return entry;
    }
  }
  return entry;
}

std::string LauncherDescription(const std::vector<LauncherFile>& front_ends,
                                const std::string& product_file_name) {
  std::string text = "<QuarnGroupInstallation>\n <FileSet>\n";
  for (const LauncherFile& file : front_ends) {
    std::string kind = file.alias;
    // The prefix is 10 characters long, so "installer_gtk2" becomes "gtk2", while a bare
    // "installer_" becomes empty and gets the fallback name below.
    if (kind.rfind("installer_", 0) == 0) kind.erase(0, 10);
    if (kind.empty()) kind = "frontend";
    text += "  <FN Alias=\"" + XmlEscaped(file.alias) + "\" Dest=\"install_files/" +
            XmlEscaped(kind) + "\" Executable=\"1\">" + XmlEscaped(FileNameFromPath(file.path)) +
            "</FN>\n";
  }
  text += "  <FN Alias=\"binary\" Dest=\"install_files/binary\">" +
          XmlEscaped(product_file_name) + "</FN>\n </FileSet>\n</QuarnGroupInstallation>\n";
  return text;
}
