// Page condition objects: a test attached to a dialog or sub-dialog record
// that the wizard runs when the page is entered and when the user tries to
// leave it. The running-applications condition holds while none of its
// listed programs runs, and keeps the front-end's list of running programs
// current, redrawing it only when that set changed.
#ifndef TOLVA_PAGE_CONDITIONS_H
#define TOLVA_PAGE_CONDITIONS_H

#include <cstdint>
#include <memory>

#include "DialogInfo.h"
#include "char_string.h"
#include "table.h"

class Installer;
class InstallerUI;

class DlgCondition {
 public:
  virtual ~DlgCondition() {}
  // True when the page may be left. engine and ui may be null.
  virtual bool Eval(Installer* engine, InstallerUI* ui) = 0;
  // Adds text to the front-end's message list (EndDecompress with a
  // repaint); nothing when either is null.
  virtual void DisplayMessage(InstallerUI* ui, const char* text);
};

class RunningAppsCondition : public DlgCondition {
 public:
  struct AppDescription {
    TUtils::CharString name;       // the program name to look for
    TUtils::CharString directory;  // second name for isAppRunning
    // bit 0: in the list the front-end shows; bit 1: running at the last
    // evaluation.
    uint8_t flags;
  };
  enum { kShown = 1, kRunning = 2 };

  // The one condition of the process, created on first use. Every entry
  // into a "RunningApps" page clears and refills it; page records share it.
  static std::shared_ptr<RunningAppsCondition> Shared();

  // True without an engine or a front-end, or with an empty list;
  // otherwise true when none of the listed programs runs. Asks the engine
  // (isAppRunning) for every program against one process listing and
  // redraws the front-end's list when the running set changed since it
  // was last drawn.
  bool Eval(Installer* engine, InstallerUI* ui) override;

  void Clear() { apps_ = TUtils::Table<AppDescription, 100>(); }
  void Add(const char* name, const char* directory);
  const TUtils::Table<AppDescription, 100>& Apps() const { return apps_; }

 private:
  TUtils::Table<AppDescription, 100> apps_;
};

#endif  // TOLVA_PAGE_CONDITIONS_H
