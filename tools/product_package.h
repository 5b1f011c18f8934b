// One-step packaging: what tolva-pack --product adds to a product's
// install template to make the package users run. It finds the FN that
// installs the template's uninstall command, and writes the launcher
// description that lists the front-ends and the product package.
#ifndef TOLVA_TOOLS_PRODUCT_PACKAGE_H
#define TOLVA_TOOLS_PRODUCT_PACKAGE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file the launcher extracts: its alias and where its bytes come from.
struct LauncherFile {
  std::string alias;
  std::string path;
};

// The uninstall command of the template (Installation/Uninstall/
// UninstallCmd, as written, variables unexpanded) and the FN that installs
// it: the FN whose Dest + "/" + file name is that command. found is false
// when the template names no command; fn_text is empty when no FN installs
// it.
struct UninstallerEntry {
  bool found = false;
  std::string command;
  std::string fn_text;   // the FN's text: its path relative to the template
  std::string alias;     // the alias the payload stores it under
  bool executable = false;
};
UninstallerEntry FindUninstallerEntry(std::string_view template_text);

// Escapes the five XML special characters, for names written into the
// templates and launcher descriptions this tool makes.
std::string XmlEscaped(const std::string& text);

// The launcher description for front_ends (in the order given, each
// extracted as an executable below "install_files/KIND", where KIND is the
// alias without its "installer_" prefix) and the product package
// product_file_name under "binary".
std::string LauncherDescription(const std::vector<LauncherFile>& front_ends,
                                const std::string& product_file_name);

// The SDK's front-ends to pack when none is given, in the order the
// launcher tries them: each alias with the program file it is, found in
// sdk_dirs (first match wins). The console is required; the graphical one
// is taken when its program exists.
struct SdkFrontEnd {
  const char* alias;
  const char* program;
  bool required;
};
extern const SdkFrontEnd kSdkFrontEnds[2];

#endif  // TOLVA_TOOLS_PRODUCT_PACKAGE_H
