// Fuzz harness: what a user types into the console front-end, and the
// texts it shows. The first byte picks the terminal width, the second
// whether the terminal pages; the rest is typed into a typical wizard
// (licence, fields, toggles, radio choices, a copy page) until the input
// ends. Any input must end the run (done or cancelled): no crash, no
// endless loop, every line within the width. The same bytes are also
// wrapped as a licence text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_io.h"
#include "console_test_engine.h"
#include "console_ui.h"

namespace {

void buildWizard(ConsoleTestEngine& e, const std::string& licence) {
  DLGINFO& welcome = e.AddPage("Welcome");
  ConsoleTestEngine::AddText(welcome, "Welcome. This installs [NAME] into [STDROOT].");
  ConsoleTestEngine::AddStandardButtons(welcome);
  DLGINFO& terms = e.AddPage("Licence");
  ConsoleTestEngine::AddText(terms, "LIC", 13);
  e.aliases["LIC"] = licence;
  ConsoleTestEngine::AddField(terms, 31, "ACCEPT", "I accept");
  ConsoleTestEngine::AddButton(terms, "&Next", 1, "", 1 | 16);
  terms.buttons[0].condition[0] = '\0';
  ConsoleTestEngine::AddButton(terms, "&Back", -1, "", 1);
  ConsoleTestEngine::AddButton(terms, "&Cancel", 0, "Cancel", 2);
  ConsoleTestEngine::AddButton(terms, "&Express", -1, "[CUSTOMIZE]='0'", 1 | 2);
  DLGINFO& options = e.AddPage("Options");
  ConsoleTestEngine::AddField(options, 30, "STDROOT", "Directory");
  ConsoleTestEngine::AddField(options, 32, "KIND", "Kind", "a;b;;c");
  ConsoleTestEngine::AddField(options, 31, "CUSTOMIZE", "Customise");
  ConsoleTestEngine::AddStandardButtons(options);
  e.AddPage("CopyProgress", DLG_AUTONEXT);
  DLGINFO& finish = e.AddPage("Finish", DLG_FINISH);
  ConsoleTestEngine::AddButton(finish, "&Finish", 1, "", 1 | 16);
  e.vars["STDROOT"] = "/opt/x";
  e.vars["NAME"] = "X";
  e.progressSteps = 7;
}

// A line fits the terminal, or holds one character wider than the whole
// terminal (a wide letter at width 1), which gets a line of its own.
bool fitsTheWidth(const std::string& line, int width) {
  const int columns = DisplayWidth(line);
  if (columns <= width) return true;
  return width == 1 && columns <= 2 && CutToWidth(line, width).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  const int width = 1 + data[0] % 160;
  const bool tty = (data[1] & 1) != 0;
  std::string typed(reinterpret_cast<const char*>(data + 2), size - 2);

  for (const auto& line : WrapText(typed, width)) {
    if (!fitsTheWidth(line, width)) std::abort();
  }

  ConsoleTestEngine engine;
  buildWizard(engine, typed);
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (in == nullptr || out == nullptr || err == nullptr) std::abort();
  std::fwrite(typed.data(), 1, typed.size(), in);
  std::rewind(in);
  ConsoleIO io(in, out, tty, width, 2 + data[1] % 40);
  ConsoleUI ui(engine, io, false, false);
  ui.SetErrorStream(err);
  ui.StartUI();
  if (ui.GetOutcome() == ConsoleUI::Outcome::kNotStarted) std::abort();
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return 0;
}
