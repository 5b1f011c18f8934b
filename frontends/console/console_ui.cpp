// The console wizard; see console_ui.h.
#include "console_ui.h"

#include <signal.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "console_signals.h"
#include "dialog_kinds.h"
#include "tutils_string.h"

using namespace dialog_kinds;

namespace {

const char* taskMark(TASKSTATUS status) {
  switch (status) {
    case TASK_CURRENT: return "[>]";
    case TASK_FINISHED: return "[x]";
    case TASK_FINISHED_ERRORS: return "[!]";
    case TASK_INACTIVE: return "[-]";
    // Covers TASK_UNREACHED, which printTasks passes for items the engine has not reported yet.
    default: return "[ ]";
  }
}

bool isNumber(const std::string& s) {
  // Four digits at most keep the value within int for the std::stoi in interact; a longer string
  // is compared with the button labels instead.
  if (s.empty() || s.size() > 4) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

ConsoleUI::ConsoleUI(InstallExchangeInfo& engine, ConsoleIO& io, bool automatic,
                     bool ignoreErrors)
    : WizardUI(engine, automatic, ignoreErrors), io_(io), progress_(io) {
  seenSignals_ = ConsoleSignalCount();
  io_.SetInterruptCheck([this]() { return pendingInterrupt(); }, ConsoleSignalWakeFd());
}

bool ConsoleUI::pendingInterrupt() const { return ConsoleSignalCount() > seenSignals_; }

void ConsoleUI::acknowledgeInterrupts() {
  seenSignals_ = ConsoleSignalCount();
  DrainConsoleSignalWakeFd();
  noticeShown_ = false;
  interruptedAction_ = false;
}

void ConsoleUI::say(const std::string& text) {
  if (progress_.Active() && io_.IsTTY()) std::fputc('\n', io_.Out());
  io_.Print(text);
  io_.Flush();
}

void ConsoleUI::noticeInterrupt() {
  if (!inAction_ || noticeShown_ || !pendingInterrupt()) return;
  noticeShown_ = true;
  say("Interrupted: finishing the current step first...");
}

void ConsoleUI::UpdateValidation(int dlg, int subDlg) {
  WizardUI::UpdateValidation(dlg, subDlg);
  if (engine_.GetStateSettings() == 1) {
    inAction_ = true;
    return;
  }
  if (!inAction_) return;
  noticeInterrupt();
  inAction_ = false;
  if (pendingInterrupt()) interruptedAction_ = true;
}

void ConsoleUI::cancelAfterInterrupt() {
  say(std::string("Interrupted: cancelling the ") +
      (engine_.IsUninstall() ? "uninstallation." : "installation."));
  cancelWithoutAsking_ = true;
  engine_.EvCancel(this);
  cancelWithoutAsking_ = false;
  acknowledgeInterrupts();
}

void ConsoleUI::interruptedAtPrompt() {
  std::fputc('\n', io_.Out());
  say("Interrupted.");
  // SIGTERM and SIGHUP come from the system (a shutdown, a closed
  // terminal), where nobody is there to answer the confirmation.
  // After the work is done there is nothing left to cancel, so nothing to
  // ask either.
  cancelWithoutAsking_ = LastConsoleSignal() != SIGINT || workDone();
  acknowledgeInterrupts();
  engine_.EvCancel(this);
  cancelWithoutAsking_ = false;
  if (engine_.GetStateCancel() == 0) acknowledgeInterrupts();
}

void ConsoleUI::readFailed() {
  if (io_.Interrupted()) {
    interruptedAtPrompt();
  } else {
    inputClosed();
  }
}

void ConsoleUI::diag(const std::string& text) {
  // On a terminal the progress line may still be open, so it is ended first. Flushing the normal
  // output next keeps the message after the text it refers to.
  if (progress_.Active() && io_.IsTTY()) std::fputc('\n', io_.Out());
  io_.Flush();
  std::fprintf(err_, "tolva-console: %s\n", text.c_str());
  std::fflush(err_);
}

int ConsoleUI::StartUI() {
  if (testSignal_ != 0 && testSignalAt_ < 0) {
    // The engine has started up (and put back what a dead run left);
    // nothing of this run has changed yet.
    const int sig = testSignal_;
    testSignal_ = 0;
    raise(sig);
  }
  if (!checkStart()) return 1;
  if (!automatic_ && io_.Width() < kMinWidth) {
    diag("the terminal is " + std::to_string(io_.Width()) + " columns wide; the installer needs at least " +
         std::to_string(kMinWidth) + " (widen it, or run unattended with -auto)");
    outcome_ = Outcome::kCannotStart;
    return 1;
  }

  char name[520] = "", version[520] = "";
  engine_.GetAppName(name, sizeof(name));
  engine_.GetAppFullVer(version, sizeof(version));
  if (name[0] != '\0') {
    std::string heading = std::string(engine_.IsUninstall() ? "Uninstalling " : "Installing ") + name;
    if (version[0] != '\0' && !engine_.IsUninstall()) heading += std::string(" ") + version;
    io_.PrintLine(heading);
  }

  enterFirstPage();

  int steps = 0;
  int stuck = 0;
  while (running()) {
    if (++steps > kMaxSteps) {
      diag("the wizard did not reach a last page after " + std::to_string(kMaxSteps) + " steps");
      navigationFailed_ = true;
      break;
    }
    int dlg = engine_.GetCurDlg(), sub = engine_.GetCurSubDlg();
    // An action that failed while an interrupt was kept leads on through
    // the template's pages for that (the revert) before the interrupt is
    // acted on; the pages go by unattended.
    const bool cleanUp = interruptedAction_ && engine_.GetStateError() != 0;
    if (!cleanUp && (interruptedAction_ || (automatic_ && pendingInterrupt()))) {
      cancelAfterInterrupt();
      continue;
    }
    const bool unattended = automatic_ || cleanUp;
    if (unattended) {
      if (!stepUnattended()) break;
    } else {
      interact();
      if (closedCancel_) break;
    }
    bool moved = dlg != engine_.GetCurDlg() || sub != engine_.GetCurSubDlg();
    stuck = moved ? 0 : stuck + 1;
    if (unattended && stuck >= 3 && engine_.GetStateFinish() == 0 &&
        engine_.GetStateCancel() == 0) {
      const DLGINFO* page = currentPage();
      diag(std::string("the wizard does not move on from the page \"") +
           (page != nullptr ? page->name : "?") + "\"");
      navigationFailed_ = true;
      break;
    }
  }
  progress_.End();
  decideOutcome(closedCancel_);
  return outcome_ == Outcome::kDone ? 0 : 1;
}

void ConsoleUI::EndUI() { progress_.End(); }

void ConsoleUI::printMessageLine(const std::string& line) {
  io_.Print(line, 2);
}

void ConsoleUI::printTasks(int dlg) {
  const int count = engine_.GetTaskInfoCount(dlg);
  // Without a task list from the engine, the reported tasks are shown in the order in which
  // SetTask first heard of them.
  if (count <= 0) {
    for (const auto& t : tasks_) {
      if (t.label.empty()) continue;
      io_.Print(std::string(taskMark(t.status)) + " " + t.label, 1);
    }
    return;
  }
  // The whole list in the template's order, so the steps still to come
  // are seen too: what the engine reported for an item, else the item
  // unreached. Items whose conditions leave them out (the revert step of
  // an installation that did not fail) are not shown.
  for (int i = 0; i < count; ++i) {
    const TASKINFO* item = engine_.GetTaskInfo(dlg, i);
    if (item == nullptr || !holds(item->showCondition)) continue;
    const Task* reported = nullptr;
    for (const auto& t : tasks_) {
      // SetTask keeps one entry for each name, so at most one matches.
      if (t.name == item->name) reported = &t;
    }
    if (reported != nullptr) {
      // An item reported inactive or with an empty label is hidden, and does not fall back to its
      // unreached label.
      if (reported->status == TASK_INACTIVE || reported->label.empty()) continue;
      io_.Print(std::string(taskMark(reported->status)) + " " + reported->label, 1);
      continue;
    }
    // Asked just for items not reported yet: once the engine has reported a task, it stays listed
    // even if this condition has changed since.
    if (!holds(item->enableCondition)) continue;
    const char* label = item->unreachedLabel[0] != '\0' ? item->unreachedLabel : item->currentLabel;
    if (label[0] != '\0') io_.Print(std::string(taskMark(TASK_UNREACHED)) + " " + label, 1);
  }
}

void ConsoleUI::ShowUIElements(int dlg, int subDlg, bool show) {
  if (!show) return;
  const DLGINFO* page = engine_.GetDialogInfo(dlg, subDlg);
  if (page == nullptr) return;
  if (progress_.Active() && io_.IsTTY()) std::fputc('\n', io_.Out());
  if (!automatic_) io_.PrintLine("");
  // The engine marks a task done when the next one begins; the last one
  // ends with the run, which a finish page shows.
  if ((page->flags & DLG_FINISH) != 0) {
    for (auto& t : tasks_) {
      if (t.status != TASK_CURRENT) continue;
      t.status = engine_.GetStateError() != 0 ? TASK_FINISHED_ERRORS : TASK_FINISHED;
      // With the label the template gives a finished task.
      for (int d = 0; d < engine_.GetDialogsCount(); ++d) {
        for (int i = 0; i < engine_.GetTaskInfoCount(d); ++i) {
          const TASKINFO* item = engine_.GetTaskInfo(d, i);
          if (item != nullptr && t.name == item->name && item->finishLabel[0] != '\0')
            t.label = ExpandReferences(item->finishLabel);
        }
      }
    }
  }
  std::string title = "== " + PageHeading(dlg, subDlg) + " ==";
  io_.PrintLine(CutToWidth(title, io_.Width()));
  if (automatic_) return;
  if (subDlg >= 0) printTasks(dlg);
  for (int i = 0; i < page->controls.Count(); ++i) {
    const UICTRL& c = page->controls[i];
    if (!holds(c.condition) || IsCaption(c)) continue;
    const char* content = c.content.c_str() != nullptr ? c.content.c_str() : "";
    switch (c.type) {
      case kText:
        if (content[0] != '\0') io_.Print(ExpandReferences(content));
        break;
      case kHLine:
        io_.PrintLine(std::string(static_cast<size_t>(io_.Width() < 60 ? io_.Width() : 60), '-'));
        break;
      case kRichEditText: {
        int size = 0;
        TUtils::PtrArray<unsigned char> data = engine_.GetAliasData(content, size);
        if (data.GetBuf() == nullptr || size <= 0) break;
        std::string text(reinterpret_cast<const char*>(data.GetBuf()), static_cast<size_t>(size));
        std::string rule(static_cast<size_t>(io_.Width() < 60 ? io_.Width() : 60), '-');
        std::vector<std::string> lines = WrapText(text, io_.Width());
        lines.insert(lines.begin(), rule);
        lines.push_back(rule);
        // An interrupt stops the paging; the next prompt acts on it.
        if (!io_.Page(lines) && !io_.Interrupted()) inputClosed();
        break;
      }
      case kTaskLB:
        if (subDlg < 0) printTasks(dlg);
        break;
      default:
        break;
    }
  }
}

void ConsoleUI::collectToggles(int dlg, int sub, std::vector<Toggle>* toggles) {
  if (showsInstallTypes(dlg, sub)) {
    for (const auto& t : InstallTypes()) toggles->push_back(Toggle{nullptr, t.name});
  }
  for (int i = 0; i < engine_.GetFieldCount(dlg, sub); ++i) {
    FIELDINFO* f = engine_.GetField(dlg, i, sub);
    if (f == nullptr || !holds(f->condition)) continue;
    if (IsCheckBox(*f)) {
      toggles->push_back(Toggle{f, std::string()});
    } else if (IsRadio(*f)) {
      for (const auto& choice : SplitChoices(f->content)) toggles->push_back(Toggle{f, choice});
    }
  }
}

void ConsoleUI::printToggles(const std::vector<Toggle>& toggles) {
  const FIELDINFO* lastRadio = nullptr;
  bool typesHeaded = false;
  for (size_t i = 0; i < toggles.size(); ++i) {
    const Toggle& t = toggles[i];
    if (t.field == nullptr) {
      if (!typesHeaded) io_.Print("Install type:", 1);
      typesHeaded = true;
      std::string line = std::to_string(i + 1) + ") (" + (chosenInstallType() == t.choice ? "*" : " ") +
                         ") " + t.choice;
      for (const auto& type : InstallTypes()) {
        if (type.name == t.choice && !type.description.empty()) line += ": " + type.description;
      }
      io_.Print(line, 2);
      continue;
    }
    std::string value = var(t.field->variable);
    std::string locked = holds(t.field->enable) ? "" : " (cannot be changed now)";
    std::string line;
    if (t.choice.empty()) {
      line = std::to_string(i + 1) + ") [" + (value == "1" ? "x" : " ") + "] " + t.field->label + locked;
    } else {
      if (lastRadio != t.field && t.field->label[0] != '\0') io_.Print(t.field->label, 1);
      lastRadio = t.field;
      line = std::to_string(i + 1) + ") (" + (value == t.choice ? "*" : " ") + ") " + t.choice + locked;
    }
    io_.Print(line, 2);
  }
}

bool ConsoleUI::askTextFields(int dlg, int sub) {
  for (int i = 0; i < engine_.GetFieldCount(dlg, sub); ++i) {
    FIELDINFO* f = engine_.GetField(dlg, i, sub);
    if (f == nullptr || !holds(f->condition) || IsCheckBox(*f) || IsRadio(*f)) continue;
    if (f->type != kDirectory && f->type != kInstallParameter) continue;
    std::string label = f->label[0] != '\0' ? f->label : f->variable;
    std::string current = var(f->variable);
    if (f->description[0] != '\0') io_.Print(f->description, 1);
    if (!holds(f->enable)) {
      io_.Print(label + ": " + current + " (cannot be changed now)", 1);
      continue;
    }
    for (;;) {
      std::string prompt = " " + label + " [" + current + "]: ";
      // The answer is typed after the prompt; one that the terminal would
      // break inside the value shows the value above a short prompt.
      if (DisplayWidth(prompt) >= io_.Width()) {
        io_.Print(label + ": " + current, 1);
        prompt = " New value (Enter keeps it): ";
      }
      std::fputs(prompt.c_str(), io_.Out());
      std::string answer;
      if (!io_.ReadLine(&answer)) return false;
      if (answer.empty()) break;  // Enter keeps the value
      if (answer.size() > kMaxValueLength) {
        io_.Print("The value is too long: " + std::to_string(answer.size()) +
                  " characters, at most " + std::to_string(kMaxValueLength) +
                  " fit. Type it again, or press Enter to keep " + current + ".", 1);
        continue;
      }
      if (IsDirectory(*f)) {
        // What a shell would make of "~" and "~/...": the user's home.
        // (Other users' "~name" are not looked up.)
        const char* home = std::getenv("HOME");
        if ((answer == "~" || answer.rfind("~/", 0) == 0) && home != nullptr && home[0] == '/') {
          std::string expanded = home + answer.substr(1);
          if (expanded.size() > kMaxValueLength) {
            io_.Print("The value is too long: " + std::to_string(expanded.size()) +
                          " characters, at most " + std::to_string(kMaxValueLength) +
                          " fit. Type it again, or press Enter to keep " + current + ".",
                      1);
            continue;
          }
          answer = expanded;
        }
        // A relative folder would be taken from wherever the installer
        // happens to run, and land as such in PATH and in the registry.
        if (answer[0] != '/') {
          io_.Print("Type a full path starting with / (\"" + answer.substr(0, 40) +
                        "\" is not one), or press Enter to keep " + current + ".",
                    1);
          continue;
        }
        // "/opt/x/" would give "/opt/x//bin" wherever the folder is named.
        while (answer.size() > 1 && answer.back() == '/') answer.pop_back();
      }
      engine_.SetVar(f->variable, answer.c_str());
      break;
    }
    if (f->validationVariable[0] != '\0') engine_.SetVar(f->validationVariable, "1");
  }
  return true;
}

void ConsoleUI::inputClosed() {
  if (closedCancel_) return;
  diag("standard input is closed, so no answer can be read; cancelling");
  // Set before EvCancel because the engine asks ConfirmCancel in turn, which then agrees without
  // reading from the closed input. It also makes a second call return at once.
  closedCancel_ = true;
  engine_.EvCancel(this);
}

void ConsoleUI::interact() {
  int dlg = engine_.GetCurDlg(), sub = engine_.GetCurSubDlg();
  if (closedCancel_) return;
  if (!askTextFields(dlg, sub)) {
    readFailed();
    return;
  }
  struct Choice {
    const BUTTONINFO* button;
    std::string label;
    char key;
  };
  // Pages that came without buttons (sub-dialogs usually do) still need a
  // way on: the standard three.
  BUTTONINFO fallback[3];
  std::memset(fallback, 0, sizeof(fallback));
  tutils_strcpy_n(fallback[0].label, "&Next", sizeof(fallback[0].label));
  fallback[0].flags = kHasShift | kDefault;
  fallback[0].dialogShift = 1;
  tutils_strcpy_n(fallback[1].label, "&Back", sizeof(fallback[1].label));
  fallback[1].flags = kHasShift;
  fallback[1].dialogShift = -1;
  tutils_strcpy_n(fallback[2].label, "&Cancel", sizeof(fallback[2].label));
  fallback[2].flags = kHasAction;
  tutils_strcpy_n(fallback[2].action, "Cancel", sizeof(fallback[2].action));
  std::vector<Choice> buttons;
  const BUTTONINFO* byDefault = nullptr;
  // Button conditions may test what a toggle just changed (a licence's
  // acceptance box shows Next), so the list is rebuilt before each prompt.
  auto collectButtons = [&]() {
    buttons.clear();
    byDefault = nullptr;
    for (int i = 0; i < engine_.GetDlgButtonCount(dlg, sub); ++i) {
      const BUTTONINFO* b = engine_.GetDlgButton(dlg, i, sub);
      if (b == nullptr || !holds(b->condition)) continue;
      char key = '\0';
      std::string label = ButtonLabel(b->label, &key);
      buttons.push_back(Choice{b, label, key});
    }
    if (engine_.GetDlgButtonCount(dlg, sub) == 0) {
      for (auto& b : fallback) {
        char key = '\0';
        std::string label = ButtonLabel(b.label, &key);
        buttons.push_back(Choice{&b, label, key});
      }
    }
    for (const auto& c : buttons) {
      if ((c.button->flags & kDefault) != 0) {
        byDefault = c.button;
        return;
      }
    }
    for (const auto& c : buttons) {
      if (IsForward(*c.button)) {
        byDefault = c.button;
        return;
      }
    }
  };

  std::vector<Toggle> toggles;
  collectToggles(dlg, sub, &toggles);
  for (;;) {
    collectButtons();
    printToggles(toggles);
    std::string line = " ";
    for (const auto& c : buttons) line += "[" + c.label + " (" + std::string(1, c.key) + ")]  ";
    io_.Print(line);
    // The longest prompt that fits the line, so the terminal never breaks
    // it just before the typed answer.
    const std::string enter =
        byDefault != nullptr ? " (Enter: " + ButtonLabel(byDefault->label, nullptr) + ")" : "";
    std::vector<std::string> prompts;
    if (!toggles.empty()) {
      prompts.push_back("Number to toggle, or choice" + enter + ": ");
      prompts.push_back("Number or choice" + enter + ": ");
    }
    prompts.push_back("Choice" + enter + ": ");
    prompts.push_back("Choice: ");
    std::string prompt = prompts.back();
    for (const auto& p : prompts) {
      if (DisplayWidth(p) < io_.Width()) {
        prompt = p;
        break;
      }
    }
    std::fputs(prompt.c_str(), io_.Out());
    std::string answer;
    if (!io_.ReadLine(&answer)) {
      readFailed();
      return;
    }
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
    if (isNumber(answer)) {
      size_t n = static_cast<size_t>(std::stoi(answer));
      if (n < 1 || n > toggles.size()) {
        io_.Print("There is no entry " + answer + ".", 1);
        continue;
      }
      Toggle& t = toggles[n - 1];
      if (t.field == nullptr) {
        chooseInstallType(t.choice);
        continue;
      }
      if (!holds(t.field->enable)) {
        io_.Print("That entry cannot be changed now.", 1);
        continue;
      }
      std::string value = t.choice.empty() ? (var(t.field->variable) == "1" ? "0" : "1") : t.choice;
      engine_.SetVar(t.field->variable, value.c_str());
      continue;
    }
    const BUTTONINFO* pressed = nullptr;
    if (answer.empty()) {
      pressed = byDefault;
    } else {
      for (const auto& c : buttons) {
        if ((answer.size() == 1 && std::tolower(static_cast<unsigned char>(answer[0])) == c.key) ||
            strcasecmp(answer.c_str(), c.label.c_str()) == 0) {
          pressed = c.button;
          break;
        }
      }
    }
    if (pressed == nullptr) {
      // A button hidden by its condition (Next on a licence page before the
      // box is ticked) is what the user most likely asked for: say why it
      // is not there rather than that it does not exist.
      std::string hidden = hiddenButton(dlg, sub, answer);
      if (!hidden.empty()) {
        io_.Print(hidden + " is not available yet" +
                      (toggles.empty() ? std::string(".") : ": tick or choose an entry above first."),
                  1);
      } else {
        io_.Print(answer.empty() ? "Choose one of the buttons above."
                                 : "No such choice: \"" + answer.substr(0, 40) + "\".",
                  1);
      }
      continue;
    }
    if (ActionIs(*pressed, "Help")) {
      showHelp();
      continue;
    }
    pressButton(*pressed);
    return;
  }
}

void ConsoleUI::showHelp() {
  char url[4096] = "";
  if (engine_.GetInstallHelpURL(url, sizeof(url)) != 0 || url[0] == '\0') {
    io_.Print("This product names no help page.", 1);
    return;
  }
  io_.Print(std::string("Help on this installation: ") + url, 1);
  // A browser started without a graphical display would run in this
  // terminal and fight the wizard for the keyboard: then the address is all.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  if ((x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0')) {
    if (engine_.EvHelp(this) == 0) io_.Print("(opening it in a browser)", 1);
  }
}

std::string ConsoleUI::hiddenButton(int dlg, int sub, const std::string& answer) const {
  for (int i = 0; i < engine_.GetDlgButtonCount(dlg, sub); ++i) {
    const BUTTONINFO* b = engine_.GetDlgButton(dlg, i, sub);
    if (b == nullptr || holds(b->condition)) continue;
    char key = '\0';
    std::string label = ButtonLabel(b->label, &key);
    bool forward = IsForward(*b);
    if ((answer.empty() && ((b->flags & kDefault) != 0 || forward)) ||
        (answer.size() == 1 && std::tolower(static_cast<unsigned char>(answer[0])) == key) ||
        (!answer.empty() && strcasecmp(answer.c_str(), label.c_str()) == 0)) {
      return label;
    }
  }
  return std::string();
}

int ConsoleUI::ConfirmCancel() {
  if (automatic_ || closedCancel_ || io_.InputClosed() || cancelWithoutAsking_) return 1;
  if (pendingInterrupt() && LastConsoleSignal() != SIGINT) return 1;
  // Interrupts until the question is shown belong to the one that started
  // the cancel: under the launcher one Ctrl-C reaches us twice, from the
  // terminal and passed on by the launcher. One while it is asked means
  // yes.
  acknowledgeInterrupts();
  const std::string question = "Do you really want to cancel? [y/N] (Ctrl-C again: yes): ";
  std::fputs(question.size() < static_cast<size_t>(io_.Width()) ? question.c_str()
                                                                 : "Really cancel? [y/N]: ",
             io_.Out());
  std::string answer;
  // A closed input, or a second interrupt, answers yes.
  if (!io_.ReadLine(&answer)) return 1;
  return (answer == "y" || answer == "Y" || strcasecmp(answer.c_str(), "yes") == 0) ? 1 : 0;
}

void ConsoleUI::SetOverallProgress(int percent) {
  if (testSignal_ != 0 && inAction_ && percent >= testSignalAt_) {
    const int sig = testSignal_;
    testSignal_ = 0;
    raise(sig);
  }
  noticeInterrupt();
  progress_.SetPercent(percent);
}

void ConsoleUI::SetDestination(const char* text) {
  noticeInterrupt();
  progress_.SetCurrent(text);
}

void ConsoleUI::EndDecompress(const char* line, bool) {
  noticeInterrupt();
  if (line == nullptr) return;
  allMessages_.emplace_back(line);
  // During the copy the list holds one line per file; the progress line
  // already shows them.
  if (!progress_.Active()) printMessageLine(line);
}

void ConsoleUI::ClearList() {}

// Prints the text and goes on without waiting for an answer; 1 means it was shown, 0 that there
// was no text.
int ConsoleUI::MessageBox(const char* text, int) {
  if (text == nullptr) return 0;
  if (progress_.Active() && io_.IsTTY()) std::fputc('\n', io_.Out());
  io_.Print(text, 1);
  io_.Flush();
  return 1;
}

void ConsoleUI::ProgressStart() { progress_.Start(); }

void ConsoleUI::ProgressEnd() { progress_.End(); }

// Updates a known task in place, so it keeps its position and printTasks finds one entry for each
// name. A null label is stored as empty, which hides the task from the list.
void ConsoleUI::SetTask(const char* name, const char* label, TASKSTATUS status) {
  std::string n = name != nullptr ? name : "";
  for (auto& t : tasks_) {
    if (t.name == n) {
      t.label = label != nullptr ? label : "";
      t.status = status;
      return;
    }
  }
  tasks_.push_back(Task{n, label != nullptr ? label : "", status});
}

void ConsoleUI::ShowHelp(const char* url) {
  if (url != nullptr && url[0] != '\0') io_.Print(std::string("Help: ") + url, 1);
}
