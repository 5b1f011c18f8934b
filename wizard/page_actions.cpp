// The reserved page table and the running-applications page entry.
#include "page_actions.h"

#include <cstring>

#include "Installer.h"
#include "page_conditions.h"
#include "template_text.h"

namespace PageActions {

namespace {

// One row per reserved page name. Names are compared exactly.
const ReservedPage kReservedPages[] = {
    // name, action, bracketed, shown, sets error state, continues on success
    {"RunningApps", EnterRunningApps, false, PageShown::kByAction, false, false},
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
