// Test helper: an engine with a template parsed from a string and a log
// console that keeps every line, plus access to the members the template
// readers fill; and the template pieces the wizard tests build on.
#ifndef TOLVA_TEMPLATE_TEST_ENGINE_H
#define TOLVA_TEMPLATE_TEST_ENGINE_H

#include <string>

#include "LinuxInstaller.h"
#include "pconsole.h"

// Collects everything written to it; one Dump is one line ending in CR LF.
class RecordingConsole : public PConsole {
 public:
  int Write(const char* text, int length) override {
    text_.append(text, static_cast<size_t>(length));
    return 0;
  }
  const std::string& text() const { return text_; }
  bool contains(const std::string& piece) const { return text_.find(piece) != std::string::npos; }

 private:
  std::string text_;
};

class TemplateTestEngine : public LinuxInstaller {
 public:
  TemplateTestEngine() : LinuxInstaller(0, false, nullptr, nullptr) { SetLogConsole(&console); }
  explicit TemplateTestEngine(const std::string& doc) : TemplateTestEngine() { load(doc); }

  void load(const std::string& doc) { xml.ParseText(doc); }

  // A variable's value, "" when it is not set.
  std::string var(const char* name) const {
    char buf[520] = "";
    GetVar(name, buf, sizeof(buf));
    return buf;
  }
  // The current dialog and sub-dialog, as "2 -1".
  std::string position() const {
    return std::to_string(GetCurDlg()) + " " + std::to_string(GetCurSubDlg());
  }

  using Installer::customThemed;
  using Installer::defaultsFlag;
  using Installer::dialogs;
  using Installer::excludedVars;
  using Installer::guiInstall;
  using Installer::fileNames;
  using Installer::fileSets;
  using Installer::installTypes;
  using Installer::modeFlags;
  using Installer::stateError;
  using Installer::stateFinish;
  using Installer::theme;

  RecordingConsole console;
};

namespace wizard_test {

// The control-variable section of the wizard tests' templates.
constexpr char kControlVars[] =
    "<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUST</CustomizeSettings>"
    "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
    "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
    "</InstallerControlVariables>";

// A page with one button, so the reader adds no default furniture.
inline std::string page(const std::string& name, const std::string& attrs = "",
                        const std::string& body = "") {
  return "<" + name + (attrs.empty() ? "" : " " + attrs) +
         "><Button Name='Next' x='1' y='1'>N</Button>" + body + "</" + name + ">";
}

}  // namespace wizard_test

#endif  // TOLVA_TEMPLATE_TEST_ENGINE_H
