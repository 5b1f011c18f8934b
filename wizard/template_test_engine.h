// Test helper: an engine with a template parsed from a string and a log
// console that keeps every line, plus access to the members the template
// readers fill.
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

#endif  // TOLVA_TEMPLATE_TEST_ENGINE_H
