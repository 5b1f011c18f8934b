// Page condition objects; see page_conditions.h.
#include "page_conditions.h"

#include "Installer.h"
#include "process_utils.h"

// Tests the listed programs and reports the running ones through the front-end's message list. One
// shared object holds the table, and each row's flag bits carry what was drawn and what was
// running from one evaluation to the next.
void DlgCondition::DisplayMessage(InstallerUI* ui, const char* text) {
  if (ui == nullptr || text == nullptr) return;
  ui->EndDecompress(text, true);
}

std::shared_ptr<RunningAppsCondition> RunningAppsCondition::Shared() {
  static const std::shared_ptr<RunningAppsCondition> shared =
      std::make_shared<RunningAppsCondition>();
  return shared;
}

void RunningAppsCondition::Add(const char* name, const char* directory) {
  apps_.Add(AppDescription{TUtils::CharString(name), TUtils::CharString(directory), 0});
}

bool RunningAppsCondition::Eval(Installer* engine, InstallerUI* ui) {
  if (engine == nullptr || ui == nullptr || apps_.empty()) return true;
  // Every program is tested against the same listing of the process
  // table, read once for this evaluation.
  TUtils::ProcessListing listing;
  bool none_running = true;
  bool list_current = true;
  for (AppDescription& app : apps_) {
    bool running = engine->isAppRunning(app.name, app.directory);
    if (running) {
      app.flags |= kRunning;
      none_running = false;
    } else {
      app.flags &= static_cast<uint8_t>(~kRunning);
    }
    // A row with flags 1 (shown, now stopped) or 2 (running, not yet shown) forces a full redraw;
    // 0 and 3 agree.
    if (((app.flags & kShown) != 0) != running) list_current = false;
  }
  // Newly added rows start at 0, so finding nothing running returns here without touching the
  // list.
  if (list_current) return none_running;
  ui->ClearList();
  for (AppDescription& app : apps_) {
    app.flags &= static_cast<uint8_t>(~kShown);
    if ((app.flags & kRunning) != 0) {
      ui->EndDecompress(app.name, false);
      app.flags |= kShown;
    }
  }
  // The rows went in without a refresh; this requests one for all, even when none was added.
  ui->EndDecompress(nullptr, true);
  return none_running;
}
