/*
 * Runs whole wizards in memory against a scripted engine, then checks how each ended, which pages
 * and variables the engine was left with, and what was printed. A test first puts pages, variables
 * and any planned failure or signal on its ConsoleTestEngine, because constructing a WizardRun
 * plays the wizard to its end. Typed answers are used up one line per prompt, so the runs of
 * newlines are scripts whose length matters. Tests of subclasses or special settings build
 * ConsoleIO and ConsoleUI by hand. The interrupt tests call InstallConsoleSignals before a signal
 * can arrive, and tests that change HOME or DISPLAY restore them.
 */
#include "console_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "console_signals.h"
#include "console_test_engine.h"
#include "tutils_string.h"

namespace {

// Control types passed to AddField. A check box and each choice of a radio field become numbered
// toggles, drawn as [ ] or [x] and as ( ) or (*). A directory is instead asked for as text, and
// that prompt comes before the toggles and buttons, so a script needs one line for it first.
constexpr int kCheckBox = 31;
constexpr int kDirectory = 30;
constexpr int kRadio = 32;

// Runs the wizard of engine with the typed answers; keeps what it printed.
class WizardRun {
 public:
  // The wizard has already ended when the constructor returns, so anything that must be in place
  // before the first page goes into setUp, which gets the finished UI just before StartUI. With
  // closedInput the UI gets a null input stream. The temporary file is still created then, so the
  // destructor can close it in either case.
  WizardRun(ConsoleTestEngine& engine, const std::string& typed, bool automatic, int width = 72,
            bool closedInput = false, const std::function<void(ConsoleUI&)>& setUp = nullptr) {
    in_ = std::tmpfile();
    std::fputs(typed.c_str(), in_);
    std::rewind(in_);
    // A memory stream sets its buffer pointer and size only when it is flushed or closed, and the
    // buffer may move as it grows. The accessors read those two members directly, so they are good
    // only after the flushes that follow StartUI.
    out_ = open_memstream(&outBuf_, &outSize_);
    err_ = open_memstream(&errBuf_, &errSize_);
    io_ = std::make_unique<ConsoleIO>(closedInput ? nullptr : in_, out_, false, width, 24);
    ui_ = std::make_unique<ConsoleUI>(engine, *io_, automatic, false);
    ui_->SetErrorStream(err_);
    if (setUp) setUp(*ui_);
    result_ = ui_->StartUI();
    std::fflush(out_);
    std::fflush(err_);
  }
  ~WizardRun() {
    // The UI keeps a reference to the ConsoleIO, and through it works on the streams, so it goes
    // first. The memory streams are closed before their buffers are freed because closing still
    // writes to them; the buffers belong to the caller and fclose does not release them.
    ui_.reset();
    std::fclose(in_);
    std::fclose(out_);
    std::fclose(err_);
    free(outBuf_);
    free(errBuf_);
  }
  std::string out() const { return std::string(outBuf_, outSize_); }
  std::string err() const { return std::string(errBuf_, errSize_); }
  ConsoleUI::Outcome outcome() const { return ui_->GetOutcome(); }
  int result() const { return result_; }

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  char* outBuf_ = nullptr;
  char* errBuf_ = nullptr;
  size_t outSize_ = 0, errSize_ = 0;
  std::unique_ptr<ConsoleIO> io_;
  std::unique_ptr<ConsoleUI> ui_;
  int result_ = -1;
};

// Welcome, Licence, Options (directory + check box), CopyProgress
// (AutoNext), Finish.
void buildTypicalWizard(ConsoleTestEngine& e) {
  DLGINFO& welcome = e.AddPage("Welcome");
  ConsoleTestEngine::AddText(welcome,
                             "This wizard installs Demo on your computer. It takes a minute or two "
                             "and asks a few questions first.");
  ConsoleTestEngine::AddStandardButtons(welcome);
  DLGINFO& licence = e.AddPage("LicenceAgreement");
  // The text here is the name of an alias, not the licence itself. The page prints what the alias
  // holds, so the two lines set below are what appears in an interactive run, while an automatic
  // run leaves them out.
  ConsoleTestEngine::AddText(licence, "LICENCE", 13);
  e.aliases["LICENCE"] = "You may use this demo freely.\nNo warranty.";
  ConsoleTestEngine::AddStandardButtons(licence);
  DLGINFO& options = e.AddPage("InstallOptions");
  ConsoleTestEngine::AddField(options, kDirectory, "STDROOT", "Install directory");
  ConsoleTestEngine::AddField(options, kCheckBox, "DESKTOP", "Add a desktop link");
  ConsoleTestEngine::AddStandardButtons(options);
  // DLG_AUTONEXT makes the wizard leave this page by itself once its action has ended. It takes no
  // typed line, which is why the scripts go straight from the Next of InstallOptions to the answer
  // for Finish.
  e.AddPage("CopyProgress", DLG_AUTONEXT);
  DLGINFO& finish = e.AddPage("Finish", DLG_FINISH);
  // One name has a variable and the other has none. STDROOT is replaced by its value at the time
  // the page is shown, so a folder typed earlier appears here, while an unknown name keeps its
  // brackets.
  ConsoleTestEngine::AddText(finish, "Demo is now in [STDROOT]; [UNKNOWN] stays.");
  ConsoleTestEngine::AddButton(finish, "&Finish", 1, "", 1 | 16);
  e.vars["STDROOT"] = "/opt/demo";
  e.vars["DESKTOP"] = "0";
}

TEST(ConsoleUI, InteractiveRunShowsPagesAndTakesAnswers) {
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  // Welcome: Enter (Next). Licence: n. Options: a new directory, toggle
  // the check box, then Next. Finish: Enter.
  WizardRun run(e, "\nn\n/srv/demo\n1\n\n\n", false);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
  EXPECT_EQ(0, run.result());
  std::string out = run.out();
  EXPECT_NE(std::string::npos, out.find("Installing Demo 1.0.0"));
  EXPECT_NE(std::string::npos, out.find("== Licence Agreement =="));
  EXPECT_NE(std::string::npos, out.find("You may use this demo freely.\nNo warranty.\n"));
  EXPECT_NE(std::string::npos, out.find("Install directory [/opt/demo]: "));
  EXPECT_NE(std::string::npos, out.find("1) [ ] Add a desktop link"));
  EXPECT_NE(std::string::npos, out.find("1) [x] Add a desktop link")) << "redrawn after the toggle";
  EXPECT_NE(std::string::npos, out.find("[Next (n)]  [Back (b)]  [Cancel (c)]"));
  EXPECT_EQ("/srv/demo", e.vars["STDROOT"]);
  EXPECT_EQ("1", e.vars["DESKTOP"]);
  EXPECT_NE(std::string::npos, out.find("Demo is now in /srv/demo; [UNKNOWN] stays."));
  std::vector<std::string> pages = {"Welcome", "LicenceAgreement", "InstallOptions",
                                    "CopyProgress", "Finish"};
  EXPECT_EQ(pages, e.visited);
  // Every printed line fits the terminal.
  size_t start = 0;
  // Only text that ends in a newline is measured, so a last unfinished line is left out. A line
  // may fill all 72 columns, the default width of WizardRun, but not pass them.
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) break;
    EXPECT_LE(end - start, 72u) << out.substr(start, end - start);
    start = end + 1;
  }
}

TEST(ConsoleUI, EnterKeepsAFieldAndAnOverlongValueIsRefused) {
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  std::string huge(10000, 'x');
  // Two Enters pass Welcome and the licence, then the 10000 characters are refused and the folder
  // is asked for again. The next Enter keeps /opt/demo, and the last two are Next and Finish.
  // Without the second question the stored value could not be shown to have survived the refusal.
  WizardRun run(e, "\n\n" + huge + "\n\n\n\n", false);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.err();
  EXPECT_EQ("/opt/demo", e.vars["STDROOT"]);
  EXPECT_NE(std::string::npos, run.out().find("The value is too long: 10000 characters"))
      << run.out().substr(0, 2000);
}

// The rules are applied in the answer as typed: a leading "~" alone or before "/" becomes HOME,
// the result must start with "/", and slashes at the end are cut unless the path is "/" itself. So
// "~//demo/" becomes "/home/demo-user//demo": the last slash goes, but the double one inside
// stays. A "~" further in is an ordinary character.
TEST(ConsoleUI, DirectoryAnswersMustBeFullPaths) {
  struct Case {
    const char* typed;
    const char* stored;
    bool refused;
  } cases[] = {
      {"/srv/demo", "/srv/demo", false},
      {"/srv/demo//", "/srv/demo", false},  // no "//bin" below it later
      {"/", "/", false},
      {"demo", "/opt/demo", true},          // relative to wherever it runs
      {"./demo", "/opt/demo", true},
      // The home folder, as a shell would read it.
      {"~", "/home/demo-user", false},
      {"~/demo", "/home/demo-user/demo", false},
      {"~//demo/", "/home/demo-user//demo", false},
      {"~other/demo", "/opt/demo", true},   // another user's home is not looked up
      {"/srv/~/demo", "/srv/~/demo", false},
  };
  const char* home = std::getenv("HOME");
  // The value is copied before setenv, which may invalidate the pointer that getenv returned. The
  // pointer itself is later compared with null only, to tell a HOME that was unset from one that
  // was empty, so that the test leaves the environment as it found it.
  const std::string saved = home != nullptr ? home : "";
  setenv("HOME", "/home/demo-user", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    // A refused answer is asked again; Enter then keeps the old value.
    WizardRun run(e, std::string("\nn\n") + c.typed + "\n\n\n\n\n", false);
    EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
    EXPECT_EQ(c.stored, e.vars["STDROOT"]);
    // Compared in both directions: an accepted path must not print the hint, and a refused one
    // must. The same script serves both, since an accepted path merely leaves two of the trailing
    // Enters unread and a refused one leaves one.
    EXPECT_EQ(c.refused, run.out().find("Type a full path starting with /") != std::string::npos)
        << run.out();
  }
  if (home != nullptr) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

TEST(ConsoleUI, AHiddenNextIsExplained) {
  ConsoleTestEngine e;
  DLGINFO& licence = e.AddPage("LicenceAgreement");
  ConsoleTestEngine::AddField(licence, kCheckBox, "ACCEPT", "I accept the licence");
  ConsoleTestEngine::AddStandardButtons(licence);
  // The standard buttons start with Next, so index 0 is the one that gets the condition. While
  // ACCEPT is 0 the button is hidden, and ticking the box must make it available on the same page
  // without leaving it.
  tutils_strcpy_n(licence.buttons[0].condition, "ACCEPT==1", sizeof(licence.buttons[0].condition));
  DLGINFO& finish = e.AddPage("Finish", DLG_FINISH);
  ConsoleTestEngine::AddButton(finish, "&Finish", 1, "", 1 | 16);
  e.vars["ACCEPT"] = "0";
  // Enter and "n" before accepting, "x" (no such button), then accept and go on.
  WizardRun run(e, "\nn\nx\n1\n\n\n", false);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
  const std::string out = run.out();
  const std::string why = "Next is not available yet: tick or choose an entry above first.";
  size_t first = out.find(why);
  ASSERT_NE(std::string::npos, first) << out;
  // The search restarts one character after the first hit, so this needs a second copy of the
  // message. The first comes from Enter, which stands for the default button, and the second from
  // the key "n"; both have to find the hidden button behind them.
  EXPECT_NE(std::string::npos, out.find(why, first + 1)) << "the key names it too: " << out;
  EXPECT_NE(std::string::npos, out.find("No such choice: \"x\".")) << out;
  std::vector<std::string> pages = {"LicenceAgreement", "Finish"};
  EXPECT_EQ(pages, e.visited);
}

// Two conditions must hold before a browser is opened: the product names a help address and there
// is a display. With no display the address is still printed, and with no address neither happens,
// even though a display is set. A null display in a case means that the variable is unset.
TEST(ConsoleUI, HelpShowsTheAddressAndStaysOnThePage) {
  struct Case {
    const char* url;
    const char* display;
    const char* shown;
    int browserOpened;
  } cases[] = {
      {"https://example.test/help", nullptr, "Help on this installation: https://example.test/help", 0},
      {"https://example.test/help", ":0", "Help on this installation: https://example.test/help", 1},
      {"", ":0", "This product names no help page.", 0},
  };
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  // Cleared so that DISPLAY alone decides whether there is a display. Otherwise the case without
  // one would depend on the desktop session the tests run in.
  unsetenv("WAYLAND_DISPLAY");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + (c.display != nullptr ? c.display : "no display"));
    if (c.display != nullptr) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    ConsoleTestEngine e;
    e.helpUrl = c.url;
    DLGINFO& options = e.AddPage("InstallOptions");
    ConsoleTestEngine::AddField(options, kDirectory, "STDROOT", "Install directory");
    ConsoleTestEngine::AddStandardButtons(options);
    ConsoleTestEngine::AddButton(options, "&Help", 0, "Help", 2);
    DLGINFO& finish = e.AddPage("Finish", DLG_FINISH);
    ConsoleTestEngine::AddButton(finish, "&Finish", 1, "", 1 | 16);
    e.vars["STDROOT"] = "/opt/demo";
    // The folder, Help, then Next and Finish: the folder is asked once.
    WizardRun run(e, "/srv/x\nh\n\n\n", false);
    EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
    EXPECT_NE(std::string::npos, run.out().find(c.shown)) << run.out();
    EXPECT_EQ(c.browserOpened, e.helpCalls);
    EXPECT_EQ("/srv/x", e.vars["STDROOT"]);
    std::vector<std::string> pages = {"InstallOptions", "Finish"};
    EXPECT_EQ(pages, e.visited);
  }
  if (saved != nullptr) {
    setenv("DISPLAY", keep.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

TEST(ConsoleUI, PromptsFitANarrowTerminal) {
  // At the narrowest width the installer takes, with a long folder.
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  // 5 + 50 = 55 characters, more than the 40 columns of the narrowest terminal, so the current
  // value cannot share a line with the prompt. The UI then has to ask on a line of its own, with
  // the shorter " New value" text looked for below.
  const std::string folder = "/opt/" + std::string(50, 'd');
  e.vars["STDROOT"] = folder;
  WizardRun run(e, "\nn\n\n\n\n", false, ConsoleUI::kMinWidth);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
  const std::string out = run.out();
  EXPECT_NE(std::string::npos, out.find(" New value (Enter keeps it): ")) << out;
  EXPECT_NE(std::string::npos, out.find("Number or choice (Enter: Next): ")) << out;
  // Every prompt ends inside the line, where the typed answer starts (no
  // echo here: what follows a prompt is the next output).
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // Unlike the width check of the first test, the last piece of output is examined even without
    // a newline, because a prompt is just the kind of text that does not end its line.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    size_t prompt = line.find("): ");
    if (prompt != std::string::npos) {
      // The three characters "): " end the prompt, so prompt + 3 is the column where typing
      // begins. It must be below 40, which leaves at least one column for the answer. "Number or
      // choice (Enter: Next): " is 32 characters long and leaves eight.
      EXPECT_LT(prompt + 3, static_cast<size_t>(ConsoleUI::kMinWidth)) << line;
    }
    start = end + 1;
  }
}

TEST(ConsoleUI, BackAndRadioChoices) {
  ConsoleTestEngine e;
  DLGINFO& first = e.AddPage("Kind");
  // The choices are separated by semicolons and numbered in that order, so "2" selects minimal and
  // "3" custom. Selecting one stores its text in KIND and replaces the earlier choice, which is
  // why the variable ends as custom after both were picked.
  ConsoleTestEngine::AddField(first, kRadio, "KIND", "Installation kind", "full;minimal;custom");
  ConsoleTestEngine::AddStandardButtons(first);
  DLGINFO& second = e.AddPage("Ready", DLG_FINISH);
  ConsoleTestEngine::AddStandardButtons(second);
  e.vars["KIND"] = "full";
  // Choose minimal, Next, Back, choose custom, Next, Next (finish).
  WizardRun run(e, "2\nn\nb\n3\n\n\n", false);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.err();
  EXPECT_EQ("custom", e.vars["KIND"]);
  // A page reached again through Back is recorded again, so this list checks the path taken and
  // not just the set of pages shown.
  std::vector<std::string> pages = {"Kind", "Ready", "Kind", "Ready"};
  EXPECT_EQ(pages, e.visited);
  EXPECT_NE(std::string::npos, run.out().find("2) (*) minimal"));
}

std::function<void(ConsoleUI&)> withInstallTypes(std::vector<WizardUI::InstallType> types) {
  // Both lambdas hold the vector by value. The UI keeps the inner one and calls it during the
  // wizard, when the argument of this function is long gone, so a reference here would dangle.
  return [types](ConsoleUI& ui) { ui.SetInstallTypeSource([types]() { return types; }); };
}

TEST(ConsoleUI, InstallTypesAreARadioListOnTheFirstPageWithChoices) {
  ConsoleTestEngine e;
  e.AddPage("Welcome");
  DLGINFO& licence = e.AddPage("LicenceAgreement");
  ConsoleTestEngine::AddText(licence, "LICENCE", 13);
  e.aliases["LICENCE"] = "Use it freely.";
  // This check box is here on purpose. The page has a toggle of its own and comes before
  // InstallOptions, yet the list of types must not appear on it, because it is a licence page. It
  // also means that "1" in the script ticks ACCEPT here but selects Minimal on the options page.
  ConsoleTestEngine::AddField(licence, kCheckBox, "ACCEPT", "I accept");
  DLGINFO& options = e.AddPage("InstallOptions");
  ConsoleTestEngine::AddField(options, kDirectory, "STDROOT", "Install directory");
  ConsoleTestEngine::AddField(options, kCheckBox, "DESKTOP", "Add a desktop link");
  DLGINFO& parts = e.AddPage("Parts");
  ConsoleTestEngine::AddField(parts, kCheckBox, "EXTRAS", "Extras");
  e.AddPage("Finish", DLG_FINISH);
  for (int d = 0; d < e.GetDialogsCount(); ++d) {
    // GetDialogInfo gives read-only access, but the pages belong to this engine, which is not
    // const, so casting the const away is allowed. Doing it in one loop gives every page the same
    // buttons, Finish included, where Next ends the wizard.
    ConsoleTestEngine::AddStandardButtons(*const_cast<DLGINFO*>(e.GetDialogInfo(d, -1)));
  }
  e.vars = {{"STDROOT", "/opt/demo"}, {"DESKTOP", "0"}, {"ACCEPT", "0"}, {"EXTRAS", "0"}};
  // Welcome; licence: tick, Next; options: keep the folder, choose
  // Minimal, Back; licence: Next; options again: keep the folder, Next;
  // parts: Next; finish.
  WizardRun run(e, "\n1\nn\n\n1\nb\nn\n\n\n\n\n", false, 72, false,
                withInstallTypes({{"Minimal", "The program alone.", false},
                                  {"Full", "The program, its manual and the samples.", true}}));
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
  EXPECT_EQ("Minimal", e.vars["INSTALL_TYPE"]);
  const std::string out = run.out();
  // The default is preselected, each type with its description, numbered
  // before the page's own toggles.
  const size_t first = out.find("Install type:\n  1) ( ) Minimal: The program alone.\n"
                                "  2) (*) Full: The program, its manual and the samples.\n"
                                "  3) [ ] Add a desktop link");
  ASSERT_NE(std::string::npos, first) << out;
  // Not on the licence page before it, and back on the options page with
  // the choice made.
  EXPECT_EQ(std::string::npos, out.substr(0, out.find("== Install Options ==")).find("Install type"));
  EXPECT_NE(std::string::npos, out.find("1) (*) Minimal", first)) << out;
  // Only that page shows the list.
  EXPECT_EQ(std::string::npos, out.substr(out.find("== Parts ==")).find("Install type")) << out;
}

// The variable keeps a preset value that exactly matches a listed type. Otherwise it takes the
// type marked as default, or the first one when none is marked. Types without a name and later
// copies of a name are dropped before that, together with their marks: in the case with both, the
// marks on "" and on the second B vanish, so A wins as the first. With no usable type, or in an
// uninstall, the variable is not touched.
TEST(ConsoleUI, TheInstallTypeVariableStartsAtTheDefaultOrAValidValue) {
  const std::vector<WizardUI::InstallType> noDefault = {{"A", "", false}, {"B", "", false}};
  const std::vector<WizardUI::InstallType> secondDefault = {{"A", "", false}, {"B", "", true}};
  const struct {
    const char* name;
    std::vector<WizardUI::InstallType> types;
    const char* preset;    // the value before the wizard, null: none
    bool uninstall;
    const char* expected;  // null: the variable does not exist
  } cases[] = {
      {"first without a default", noDefault, nullptr, false, "A"},
      {"the marked default", secondDefault, nullptr, false, "B"},
      {"a preset type stays", secondDefault, "A", false, "A"},
      {"a preset that names no type", secondDefault, "Gone", false, "B"},
      {"names are exact", secondDefault, "a", false, "B"},
      {"nameless and repeated types are left out",
       {{"", "", true}, {"A", "", false}, {"B", "", false}, {"B", "", true}}, nullptr, false, "A"},
      {"no types", {}, nullptr, false, nullptr},
      {"only a nameless type", {{"", "", true}}, nullptr, false, nullptr},
      {"no types, a value of the template's own", {}, "mine", false, "mine"},
      {"an uninstall", secondDefault, nullptr, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    e.uninstall = c.uninstall;
    if (c.preset != nullptr) e.vars["INSTALL_TYPE"] = c.preset;
    WizardRun run(e, "", true, 72, true, withInstallTypes(c.types));
    EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.err();
    if (c.expected == nullptr) {
      // Asked with count because indexing the map would create the variable, and a missing one
      // could then not be told from an empty one.
      EXPECT_EQ(0u, e.vars.count("INSTALL_TYPE"));
    } else {
      EXPECT_EQ(c.expected, e.vars["INSTALL_TYPE"]);
    }
  }
}

TEST(ConsoleUI, CancelAsksForConfirmation) {
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  // The first cancel is answered with no and must return to the same page, where the second one is
  // answered with yes. Welcome appears only once in the visited list, so a refused cancel does not
  // enter the page anew.
  WizardRun run(e, "c\nn\nc\ny\n", false);
  EXPECT_EQ(ConsoleUI::Outcome::kCancelled, run.outcome());
  std::string out = run.out();
  size_t first = out.find("Do you really want to cancel? [y/N]");
  ASSERT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, out.find("Do you really want to cancel? [y/N]", first + 1));
  std::vector<std::string> pages = {"Welcome"};
  EXPECT_EQ(pages, e.visited);
}

TEST(ConsoleUI, UnknownChoicesAreReportedAndAskedAgain) {
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  // A number is looked up among the toggles and other text among the buttons, so the two wrong
  // answers get different messages. Neither leaves Welcome: the first "n" does that, the second
  // passes the licence, and the three Enters keep the folder, go on and finish.
  WizardRun run(e, "zz\n9\nn\nn\n\n\n\n", false);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.err();
  EXPECT_NE(std::string::npos, run.out().find("No such choice: \"zz\"."));
  EXPECT_NE(std::string::npos, run.out().find("There is no entry 9.")) << "no toggles on this page";
}

TEST(ConsoleUI, BadSituationsEndWithAMessageNotAHang) {
  {
    SCOPED_TRACE("closed standard input");
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    WizardRun run(e, "", false, 72, true);
    EXPECT_EQ(ConsoleUI::Outcome::kCancelled, run.outcome());
    EXPECT_NE(std::string::npos, run.err().find("standard input is closed"));
  }
  {
    SCOPED_TRACE("input that ends in the middle");
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    WizardRun run(e, "\nn\n", false);
    EXPECT_EQ(ConsoleUI::Outcome::kCancelled, run.outcome());
    EXPECT_NE(std::string::npos, run.err().find("standard input is closed"));
  }
  {
    SCOPED_TRACE("20 columns");
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    // 20 columns is below kMinWidth, so StartUI refuses before it enters a page. The empty visited
    // list matters as much as the outcome: a wizard that cannot be shown must not have started any
    // action of the engine.
    WizardRun run(e, "\n", false, 20);
    EXPECT_EQ(ConsoleUI::Outcome::kCannotStart, run.outcome());
    EXPECT_NE(std::string::npos, run.err().find("20 columns wide"));
    EXPECT_TRUE(e.visited.empty());
  }
  {
    SCOPED_TRACE("no dialogs");
    ConsoleTestEngine e;
    WizardRun run(e, "", true);
    EXPECT_EQ(ConsoleUI::Outcome::kCannotStart, run.outcome());
    EXPECT_NE(std::string::npos, run.err().find("no dialogs"));
  }
  {
    SCOPED_TRACE("pages run out without a finish page");
    ConsoleTestEngine e;
    e.AddPage("Only");
    // An automatic run answers Next on the only page and there is nothing after it. Running out of
    // pages without having reached one marked DLG_FINISH counts as a failure, not as a quiet
    // success.
    WizardRun run(e, "", true);
    EXPECT_EQ(ConsoleUI::Outcome::kFailed, run.outcome());
  }
}

TEST(ConsoleUI, AutomaticRunAsksNothingAndLogsProgressSparingly) {
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  e.progressSteps = 1000;
  WizardRun run(e, "", true, 72, true);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.err();
  std::string out = run.out();
  EXPECT_EQ(std::string::npos, out.find("You may use")) << "no licence dump in logs";
  EXPECT_EQ(std::string::npos, out.find("[/opt/demo]:")) << "no questions";
  int progressLines = 0;
  size_t pos = 0;
  while ((pos = out.find("%  /opt/demo/file", pos)) != std::string::npos) {
    ++progressLines;
    ++pos;
  }
  EXPECT_GE(progressLines, 2);
  // With 1000 steps, a line per step would flood a log. 21 lines is what one line for every 5
  // percent gives, with 0 and 100 both counted; the lower bound shows that progress is reported at
  // all.
  EXPECT_LE(progressLines, 21);
  EXPECT_NE(std::string::npos, out.find("[####################] 100%"));
}

TEST(ConsoleUI, FailureIsSeenInTheErrorVariableAndTheBadFinishPage) {
  {
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    e.vars["INSTALL_ERROR"] = "1";
    WizardRun run(e, "", true);
    // The value 1 alone proves nothing, since the UI cannot know which variable holds an error
    // until it is told. The next block names it and the same wizard fails. The last block needs no
    // variable, because ending on a page with DLG_BADFINISH is enough.
    EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << "no error variable named";
  }
  {
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    e.vars["INSTALL_ERROR"] = "1";
    std::FILE* out = std::tmpfile();
    ConsoleIO io(nullptr, out, false, 80, 24);
    ConsoleUI ui(e, io, true, false);
    ui.SetErrorVariables({"INSTALL_ERROR"});
    EXPECT_NE(0, ui.StartUI());
    EXPECT_EQ(ConsoleUI::Outcome::kFailed, ui.GetOutcome());
    std::fclose(out);
  }
  {
    ConsoleTestEngine e;
    e.AddPage("Copy");
    e.AddPage("BadFinish", DLG_FINISH | DLG_BADFINISH);
    WizardRun run(e, "", true);
    EXPECT_EQ(ConsoleUI::Outcome::kFailed, run.outcome());
  }
}

TEST(ConsoleUI, RefusedLeaveIsExplained) {
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  e.refuseLeaving = 1;
  // The engine refuses the first attempt to leave a page, so the first "n" prints the reason and
  // the second one leaves Welcome. The automatic run below has nobody to try again for it, so one
  // refusal ends it as failed instead of looping.
  WizardRun run(e, "n\nn\nn\n\n\n\n", false);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.err();
  EXPECT_NE(std::string::npos, run.err().find("still running"));

  ConsoleTestEngine e2;
  buildTypicalWizard(e2);
  e2.refuseLeaving = 1;
  WizardRun automatic(e2, "", true);
  EXPECT_EQ(ConsoleUI::Outcome::kFailed, automatic.outcome());
}

TEST(ConsoleUI, StartCheckStopsBeforeTheFirstPage) {
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ConsoleIO io(nullptr, out, false, 80, 24);
  ConsoleUI ui(e, io, true, false);
  ui.SetErrorStream(err);
  // A text returned by the check is the reason not to start. StartUI then ends with kUsage and
  // enters no page.
  ui.SetStartCheck([] { return std::string("not this product"); });
  EXPECT_NE(0, ui.StartUI());
  EXPECT_EQ(ConsoleUI::Outcome::kUsage, ui.GetOutcome());
  EXPECT_TRUE(e.visited.empty());
  std::fclose(out);
  std::fclose(err);
}

// "&" marks the key, which is returned in lower case, and "&&" stands for a plain "&". A label
// without a mark falls back on its first letter, so "R&&D" gives 'r'. Titles are split where a
// capital follows a small letter; a run of capitals such as BIG stays together, and an underscore
// becomes a space.
TEST(ConsoleUI, LabelsAndTitles) {
  char key = 0;
  EXPECT_EQ("Next", ConsoleUI::ButtonLabel("&Next", &key));
  EXPECT_EQ('n', key);
  EXPECT_EQ("Save As", ConsoleUI::ButtonLabel("Save &As", &key));
  EXPECT_EQ('a', key);
  EXPECT_EQ("R&D", ConsoleUI::ButtonLabel("R&&D", &key));
  EXPECT_EQ('r', key);
  EXPECT_EQ("Licence Agreement", ConsoleUI::PageTitle("LicenceAgreement"));
  EXPECT_EQ("Copy Progress", ConsoleUI::PageTitle("CopyProgress"));
  EXPECT_EQ("BIG page", ConsoleUI::PageTitle("BIG_page"));
}

TEST(ConsoleUI, APageIsHeadedByItsCaptionAndTheLastTaskEndsDone) {
  ConsoleTestEngine e;
  DLGINFO& welcome = e.AddPage("Welcome");
  ConsoleTestEngine::AddText(welcome, "Setting up [PRODUCT]");
  // The name of the control, not its position or text, makes it the heading. Its variables are
  // replaced as in other texts, so [PRODUCT] is shown as Demo.
  tutils_strcpy_n(welcome.controls[0].name, "caption", sizeof(welcome.controls[0].name));
  ConsoleTestEngine::AddText(welcome, "Body text.");
  ConsoleTestEngine::AddStandardButtons(welcome);
  DLGINFO& finish = e.AddPage("Finish", DLG_FINISH);
  ConsoleTestEngine::AddText(finish, "", 16);  // the task list
  ConsoleTestEngine::AddButton(finish, "&Finish", 1, "", 1 | 16);
  e.vars["PRODUCT"] = "Demo";
  WizardRun run(e, "\n\n", false, 72, false, [](ConsoleUI& ui) {
    ui.SetTask("CopyProgress", "Copying files", TASK_FINISHED);
    ui.SetTask("PostInstall", "Running the self-test", TASK_CURRENT);
  });
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
  // The caption is the heading, not a line of the body; a page without
  // one keeps its element name.
  const std::string out = run.out();
  EXPECT_NE(std::string::npos, out.find("== Setting up Demo ==\nBody text.\n")) << out;
  // Equal first and last positions mean that the text occurs exactly once, so the caption was not
  // printed a second time among the body texts.
  EXPECT_EQ(out.find("Setting up"), out.rfind("Setting up")) << out;
  EXPECT_NE(std::string::npos, run.out().find("== Finish ==")) << run.out();
  // Finished, the run's last task is no longer the current one.
  EXPECT_NE(std::string::npos, run.out().find(" [x] Running the self-test\n")) << run.out();
  EXPECT_EQ(std::string::npos, run.out().find("[>]")) << run.out();
}

// ---- interrupts (SIGINT, SIGTERM, SIGHUP) ----

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

bool visitedPage(const ConsoleTestEngine& e, const std::string& name) {
  for (const auto& v : e.visited) {
    if (v == name) return true;
  }
  return false;
}

TEST(ConsoleUI, AnInterruptDuringTheCopyEndsItAfterTheCurrentStepThenRevertsAndCancels) {
  // Without the handlers the default action of these signals would end the test process itself, so
  // this has to come before any engine that raises one.
  ASSERT_TRUE(InstallConsoleSignals());
  struct Case {
    int revertResult;
    ConsoleUI::Outcome outcome;
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool automatic : {true, false}) {
      for (const Case& c : {Case{0, ConsoleUI::Outcome::kCancelled},
                            Case{1, ConsoleUI::Outcome::kFailed}}) {
        SCOPED_TRACE(std::to_string(sig) + (automatic ? " unattended" : " interactive") +
                     (c.revertResult == 0 ? "" : ", the revert fails"));
        ConsoleTestEngine e;
        buildTypicalWizard(e);
        e.signalAtStep = 40;
        e.signalAtStepSig = sig;
        int reverts = 0;
        // Interactive: Welcome, Licence, Options (keep the folder, Next).
        WizardRun run(e, automatic ? "" : "\nn\n\n\n", automatic, 72, false, [&](ConsoleUI& ui) {
          // The engine asks this between steps, and it can be set only here because the UI does
          // not exist earlier. It links the two sides: the UI records the interrupt, and the copy
          // learns of it at its next question. Signalled in step 40, the copy ends with steps 0 to
          // 40 done, which makes 41.
          e.stopCheck = [&ui]() { return ui.StopRequested(); };
          // The result decides the outcome: 0 means that everything was undone and the run counts
          // as cancelled, while another value leaves a half-installed product and must be reported
          // as failed.
          ui.SetRevertAction([&reverts, &c]() { ++reverts; return c.revertResult; });
        });
        EXPECT_EQ(c.outcome, run.outcome()) << run.out() << run.err();
        EXPECT_EQ(41, e.copiedSteps) << "the step under way ends, no other starts";
        EXPECT_EQ(1, reverts) << "the template has no revert page of its own";
        const std::string out = run.out();
        EXPECT_EQ(1u, countOf(out, "Interrupted: finishing the current step first...")) << out;
        EXPECT_EQ(std::string::npos, out.find("Do you really want to cancel")) << "nothing is asked";
      }
    }
  }
}

TEST(ConsoleUI, AnInterruptOnceTheWorkIsDoneEndsAsDone) {
  ASSERT_TRUE(InstallConsoleSignals());
  // An engine whose copy cannot stop: it runs to its end, and what follows
  // the interrupt is only the finish page.
  ConsoleTestEngine e;
  buildTypicalWizard(e);
  // No stopCheck is set, so the interrupt at step 40 cannot shorten the copy and all steps 0 to
  // 100 are done. With the work complete and no undo promised, the run is reported as done rather
  // than cancelled.
  e.signalAtStep = 40;
  WizardRun run(e, "", true);
  EXPECT_EQ(ConsoleUI::Outcome::kDone, run.outcome()) << run.out() << run.err();
  EXPECT_EQ(101, e.copiedSteps);
}

// A front-end that, as the window does, asks at the copy's last progress
// report whether to stop, is told the run would be undone and says yes.
class StopAtTheEnd : public ConsoleUI {
 public:
  using ConsoleUI::ConsoleUI;
  // The base class handles the report first, so the progress is drawn as usual. The promise is
  // made only while the copy can still be stopped; once given, it binds the wizard to undo the run
  // even if the engine never asks again.
  void SetOverallProgress(int percent) override {
    ConsoleUI::SetOverallProgress(percent);
    if (percent == 100 && copyStillStoppable()) promiseStop();
  }
};

TEST(ConsoleUI, AStopPromisedAsAnUndoIsUndoneEvenAfterTheLastFile) {
  for (bool stoppable : {true, false}) {
    SCOPED_TRACE(stoppable ? "the engine still copies" : "every file is copied");
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    std::FILE* out = std::tmpfile();
    ConsoleIO io(nullptr, out, false, 72, 24);
    StopAtTheEnd ui(e, io, true, false);
    ui.SetErrorStream(out);
    e.stopCheck = [&ui]() { return ui.StopRequested(); };
    int reverts = 0;
    // The comma expression counts the call and then returns 0, which reports a successful revert.
    ui.SetRevertAction([&reverts]() { return ++reverts, 0; });
    ui.SetCopyStoppable([stoppable]() { return stoppable; });
    ui.StartUI();
    // The last report comes after the engine's last question: the copy
    // ends whole, and only the promise undoes it.
    EXPECT_EQ(101, e.copiedSteps);
    EXPECT_EQ(stoppable ? ConsoleUI::Outcome::kCancelled : ConsoleUI::Outcome::kDone, ui.GetOutcome());
    EXPECT_EQ(stoppable ? 1 : 0, reverts);
    EXPECT_EQ(stoppable, ui.Reverted());
    std::fclose(out);
  }
}

TEST(ConsoleUI, AClosedInputEndsAsTheWorkStandsWhenItCloses) {
  struct Case {
    const char* what;
    const char* typed;
    bool copyFails;
    ConsoleUI::Outcome outcome;
  };
  // The scripts end at different points. One Enter leaves the licence prompt without input, before
  // any work, and that cancels. The longer one reaches the page after the copy, where only an
  // unanswered Finish is left, so the result is that of the copy. The closed input is reported in
  // each case.
  const Case cases[] = {
      {"before anything was done", "\n", false, ConsoleUI::Outcome::kCancelled},
      {"at the finish page after the copy", "\nn\n\n\n", false, ConsoleUI::Outcome::kDone},
      {"at the last page after a failed copy", "\nn\n\n\n", true, ConsoleUI::Outcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    e.vars["INSTALL_ERROR"] = "0";
    e.copyFails = c.copyFails;
    // The names are asked for only at the end, as a template read during
    // the run gives them.
    WizardRun run(e, c.typed, false, 72, false, [](ConsoleUI& ui) {
      ui.SetErrorVariableSource([]() { return std::vector<std::string>{"INSTALL_ERROR"}; });
    });
    EXPECT_EQ(c.outcome, run.outcome()) << run.out() << run.err();
    EXPECT_NE(std::string::npos, run.err().find("standard input is closed")) << run.err();
  }
}

TEST(ConsoleUI, AFailedCopyIsRevertedBeforeTheInterruptIsActedOn) {
  ASSERT_TRUE(InstallConsoleSignals());
  struct Case {
    bool revertFails;
    ConsoleUI::Outcome outcome;
  };
  for (const Case& c : {Case{false, ConsoleUI::Outcome::kCancelled},
                        Case{true, ConsoleUI::Outcome::kFailed}}) {
    SCOPED_TRACE(c.revertFails ? "revert fails" : "revert succeeds");
    ConsoleTestEngine e;
    DLGINFO& welcome = e.AddPage("Welcome");
    ConsoleTestEngine::AddStandardButtons(welcome);
    e.AddPage("CopyProgress", DLG_AUTONEXT);
    // A page the template shows between the failure and its revert.
    DLGINFO& error = e.AddPage("Error");
    tutils_strcpy_n(error.condition, "INSTALL_ERROR==1", sizeof(error.condition));
    ConsoleTestEngine::AddStandardButtons(error);
    DLGINFO& revert = e.AddPage("RevertInstallation", DLG_AUTONEXT);
    tutils_strcpy_n(revert.condition, "INSTALL_ERROR==1", sizeof(revert.condition));
    DLGINFO& finish = e.AddPage("Finish", DLG_FINISH);
    // After a failed copy this condition is false and the wizard goes on to BadFinish, which has
    // none. That page alone would mean failure, but here a successful revert turns the interrupted
    // run into a cancelled one.
    tutils_strcpy_n(finish.condition, "INSTALL_ERROR==0", sizeof(finish.condition));
    e.AddPage("BadFinish", DLG_FINISH | DLG_BADFINISH);
    e.vars["INSTALL_ERROR"] = "0";
    e.copyFails = true;
    e.revertFails = c.revertFails;
    e.signalAtStep = 50;
    // The single line is used up by Welcome, so nothing is left to answer the Error page with. The
    // interrupt kept from the copy has to carry the wizard past it to the revert page, without
    // cancelling on the way.
    WizardRun run(e, "\n", false);
    EXPECT_EQ(c.outcome, run.outcome()) << run.out() << run.err();
    EXPECT_EQ(1, e.reverts) << "the revert page is not skipped";
    std::vector<std::string> pages = {"Welcome", "CopyProgress", "Error", "RevertInstallation",
                                      "BadFinish"};
    EXPECT_EQ(pages, e.visited);
  }
}

TEST(ConsoleUI, AnInterruptAtAPromptCancels) {
  ASSERT_TRUE(InstallConsoleSignals());
  struct Case {
    const char* name;
    int sig;
    bool automatic;
    const char* typed;     // after the interrupt, at the licence page
    int secondInCancel;    // raised as the confirmation is about to be asked
    bool asked;
    ConsoleUI::Outcome outcome;
  };
  const std::string rest = "n\n\n\n\n";  // Licence, Options, Finish
  // Where nothing may be asked, the script still starts with "n". If the question did come up,
  // that line would decline it and the wizard would end as done, so the expected cancel shows that
  // it was skipped. A second SIGINT before the question does not count as a yes, but a SIGTERM
  // there cancels at once.
  const Case cases[] = {
      {"yes", SIGINT, false, "y\n", 0, true, ConsoleUI::Outcome::kCancelled},
      {"no goes on", SIGINT, false, "n\n", 0, true, ConsoleUI::Outcome::kDone},
      // The launcher passes on the Ctrl-C the console got from the
      // terminal too: one before the question is the same keystroke.
      {"copy before the question", SIGINT, false, "n\n", SIGINT, true, ConsoleUI::Outcome::kDone},
      {"TERM before the question", SIGINT, false, "n\n", SIGTERM, false,
       ConsoleUI::Outcome::kCancelled},
      {"TERM asks nothing", SIGTERM, false, "n\n", 0, false, ConsoleUI::Outcome::kCancelled},
      {"HUP asks nothing", SIGHUP, false, "n\n", 0, false, ConsoleUI::Outcome::kCancelled},
      {"unattended", SIGINT, true, "", 0, false, ConsoleUI::Outcome::kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleTestEngine e;
    buildTypicalWizard(e);
    e.signalOnPage = "LicenceAgreement";
    e.signalOnPageSig = c.sig;
    e.signalInCancel = c.secondInCancel;
    WizardRun run(e, c.automatic ? "" : "\n" + std::string(c.typed) + rest, c.automatic);
    EXPECT_EQ(c.outcome, run.outcome()) << run.out() << run.err();
    const std::string out = run.out();
    EXPECT_EQ(c.asked, out.find("Do you really want to cancel? [y/N]") != std::string::npos) << out;
    const bool cancelled = c.outcome == ConsoleUI::Outcome::kCancelled;
    // Reaching CopyProgress must go exactly with not being cancelled. The signal comes on the
    // licence page, before the copy, so a cancelled run must never have entered it.
    EXPECT_EQ(!cancelled, visitedPage(e, "CopyProgress")) << "nothing installed when cancelled";
    if (!c.automatic) {
      EXPECT_NE(std::string::npos, out.find("Interrupted.")) << out;
    }
  }
}

}  // namespace
