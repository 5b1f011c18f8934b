// The reserved page table, the running-applications page entry and the
// actions of the other reserved pages.
#include "page_actions.h"

#include <cstring>

#include "Installer.h"
#include "log_collector.h"
#include "page_conditions.h"
#include "template_text.h"
#include "tutils_string.h"

namespace PageActions {

namespace {

// ---- reserved page actions ----
// Each returns the result that becomes the error state (0 success, nonzero
// failure) for the rows that set it.

int EnterUninstall(Installer& engine, InstallerUI* ui, int, int, DLGINFO&) {
  // Coming back to the page (Back, then Next) must not remove the old
  // installation a second time: its backup was taken by the first removal.
  if (engine.PreviousInstallRemoved()) return engine.GetStateError();
  return engine.callUninstaller(ui);
}

int EnterCopyProgress(Installer& engine, InstallerUI* ui, int, int, DLGINFO&) {
  // Directory fields typed with doubled or trailing slashes are installed
  // to the normal path.
  engine.correctDirVariables();
  return engine.IsUninstall() ? engine.UnInstall(ui, nullptr) : engine.DoInstall(ui);
}

int EnterRevertInstallation(Installer& engine, InstallerUI* ui, int, int, DLGINFO&) {
  int result = engine.RevertInstall(ui);
  engine.RestorePreviousModes();
  return result;
}

int EnterRegisterApplication(Installer& engine, InstallerUI*, int, int, DLGINFO&) {
  if (engine.IsUninstall()) return 1;
  if (!engine.RegisterApplication()) return 1;
  // Registered, the new version is the installed one: the run commits.
  engine.CommitRun();
  return 0;
}

int EnterUnregisterApplication(Installer& engine, InstallerUI*, int, int, DLGINFO&) {
  // An installation does no work here and keeps its error state.
  if (!engine.IsUninstall()) return engine.GetStateError();
  char name[1024];
  if (engine.GetAppName(name, sizeof(name)) != 0) return 1;
  if (!engine.unregisterApplication(name)) return 1;
  engine.CommitRun();
  return 0;
}

int EnterPreUninstall(Installer& engine, InstallerUI* ui, int, int, DLGINFO&) {
  return engine.prepareUninstall(ui, nullptr);
}

int EnterPostInstall(Installer& engine, InstallerUI* ui, int, int, DLGINFO&) {
  return engine.postInstall(ui);
}

int EnterFinish(Installer& engine, InstallerUI* ui, int, int, DLGINFO&) {
  const LogCollector* errors = engine.GetErrorLog();
  if (errors == nullptr || errors->GetCount() == 0) return 0;
  char title[512];
  tutils_sprintf_n(title, sizeof(title), "%s errors summary:",
                   engine.IsUninstall() ? "Uninstallation" : "Installation");
  errors->OutputLogCollection(ui, title);
  return 0;
}

// One row per reserved page name. Names are compared exactly.
const ReservedPage kReservedPages[] = {
    // name, action, bracketed, shown, sets error state, continues on success
    {"RunningApps", EnterRunningApps, false, PageShown::kByAction, false, false},
    {"Uninstall", EnterUninstall, true, PageShown::kByBracket, true, false},
    {"CopyProgress", EnterCopyProgress, true, PageShown::kByBracket, true, false},
    {"RevertInstallation", EnterRevertInstallation, true, PageShown::kByBracket, true, false},
    {"RegisterApplication", EnterRegisterApplication, false, PageShown::kNever, true, false},
    {"UnregisterApplication", EnterUnregisterApplication, false, PageShown::kNever, true, false},
    {"PreUninstall", EnterPreUninstall, false, PageShown::kBeforeAction, true, false},
    {"PostInstall", EnterPostInstall, false, PageShown::kAfterAction, true, true},
    {"Finish", EnterFinish, false, PageShown::kBeforeAction, false, false},
    {"BadFinish", EnterFinish, false, PageShown::kBeforeAction, false, false},
};

constexpr char kRunningMessage[] =
    "The installation can not continue, because the processes listed above are running.";

}  // namespace

const ReservedPage* Find(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ReservedPage& page : kReservedPages) {
    if (std::strcmp(page.name, name) == 0) return &page;
  }
  return nullptr;
}

int EnterRunningApps(Installer& engine, InstallerUI* ui, int dlg, int subDlg, DLGINFO& page) {
  std::shared_ptr<RunningAppsCondition> cond = RunningAppsCondition::Shared();
  cond->Clear();

  const PXML& xml = engine.Template();
  PList<int> children(5);
  if (page.node >= 0) xml.GetChildren(page.node, &children);
  for (int i = 0; i < children.Count(); ++i) {
    int node = children[i];
    const char* tag = TemplateText::Name(xml, node);
    bool test = TemplateText::EqualsNoCase(tag, "TestApp");
    bool terminate = TemplateText::EqualsNoCase(tag, "TerminateApp");
    if (!test && !terminate) continue;
    const char* condition = xml.ParVal(node, "Condition");
    if (condition != nullptr && engine.EvalCondition(condition) == 0) continue;
    const char* name = TemplateText::Text(xml, node);
    if (terminate) {
      const char* service = xml.ParVal(node, "Service");
      engine.terminateApp(name, service != nullptr && TemplateText::EqualsNoCase(service, "true"));
      continue;
    }
    if (!TemplateText::HasAttr(xml, node, "Directory")) continue;
    const char* directory = xml.ParVal(node, "Directory");
    char expanded[520];
    engine.ExpandString(directory != nullptr ? directory : "", expanded, sizeof(expanded));
    cond->Add(name != nullptr ? name : "", expanded);
  }

  if (!cond->Eval(&engine, ui)) {
    if (engine.IsGUI() == 0) cond->DisplayMessage(ui, kRunningMessage);
    if (PConsole* log = engine.GetLogConsole()) log->Dump("%s", "Running applications found");
    ui->ShowUIElements(dlg, subDlg, true);
    engine.SetStateSettings(32);
    ui->UpdateValidation(dlg, subDlg);
  }
  page.conditionObject = cond;
  return 0;
}

}  // namespace PageActions
