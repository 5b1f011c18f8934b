// The actions behind reserved page names: entering a page whose name is in
// this table makes the engine do the work that name stands for. Page entry
// (Installer::SetDlgHelper) looks the name up here and runs the entry the
// way its fields say; everything about when the page is shown, whether the
// action is bracketed by the settings state and whether it decides the
// error state lives in the table, so a new reserved page is one row.
#ifndef TOLVA_PAGE_ACTIONS_H
#define TOLVA_PAGE_ACTIONS_H

#include "DialogInfo.h"

class Installer;
class InstallerUI;

namespace PageActions {

// When the page itself is shown (ShowUIElements with true).
enum class PageShown {
  kByBracket,     // the bracket shows it before the action starts
  kBeforeAction,  // shown, then the action runs (no bracket)
  kAfterAction,   // the action runs, then the page is shown
  kByAction,      // the action decides (the running-applications test)
  kNever          // the page is never shown
};

// The action of one reserved page: runs on the thread of the front-end
// call that entered the page. ui is never null (page entry without a
// front-end does nothing). page is the record that became current; an
// action may attach a condition object to it. Returns the action's result
// (0 = success); an action may raise GenericError, which page entry
// catches and turns into the result 1.
typedef int (*ActionFn)(Installer& engine, InstallerUI* ui, int dlg, int subDlg, DLGINFO& page);

struct ReservedPage {
  const char* name;  // compared exactly, case-sensitive
  ActionFn run;
  // Bracket: show the page, settings state 1, UpdateValidation; the
  // action; settings state 0, UpdateValidation.
  bool bracketed;
  PageShown shown;
  // The action's result becomes the engine's error state.
  bool setsErrorState;
  // A successful action makes a forward move go on by one more page.
  bool continuesOnSuccess;
};

// The table entry for a page name, or null when the name is not reserved
// (or is null).
const ReservedPage* Find(const char* name);

// Entering a "RunningApps" page: builds and tests the process-wide
// running-applications condition from the page's TestApp / TerminateApp
// elements and attaches it to page. Shows the page only while a listed
// program runs. Returns 0.
int EnterRunningApps(Installer& engine, InstallerUI* ui, int dlg, int subDlg, DLGINFO& page);

}  // namespace PageActions

#endif  // TOLVA_PAGE_ACTIONS_H
