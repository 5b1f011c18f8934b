// The exchange-interface getters over the dialog model. Every index is
// checked; a sub-dialog index below 0 stands for the dialog itself.
#include "Installer.h"

// The getters that take a sub-dialog index find their record here. With (0, -1) the result is the
// first page itself, with (0, 0) its first sub-dialog. An unknown page or sub-dialog gives
// nullptr, which the callers turn into their own fallback value.
const DLGINFO* Installer::GetDialogInfo(int dlg, int subDlg) const {
  const DLGINFO* page = dialogs.At(dlg);
  if (page == nullptr || subDlg < 0) return page;
  return page->subDialogs.At(subDlg);
}

int Installer::GetDialogsCount() const { return dialogs.Count(); }

// An unknown page gives -1 here, whereas most of the count getters give 0.
int Installer::GetDialogWidth(int dlg) const {
  const DLGINFO* page = dialogs.At(dlg);
  return page != nullptr ? page->width : -1;
}

int Installer::GetDialogHeight(int dlg) const {
  const DLGINFO* page = dialogs.At(dlg);
  return page != nullptr ? page->height : -1;
}

int Installer::GetSubDialogsCount(int dlg) const {
  const DLGINFO* page = dialogs.At(dlg);
  return page != nullptr ? page->subDialogs.Count() : 0;
}

const UICTRL* Installer::GetDlgItem(int dlg, int index, int subDlg) const {
  const DLGINFO* page = GetDialogInfo(dlg, subDlg);
  return page != nullptr ? page->controls.At(index) : nullptr;
}

int Installer::GetDlgItemCount(int dlg, int subDlg) const {
  const DLGINFO* page = GetDialogInfo(dlg, subDlg);
  return page != nullptr ? page->controls.Count() : 0;
}

const BUTTONINFO* Installer::GetDlgButton(int dlg, int index, int subDlg) const {
  const DLGINFO* page = GetDialogInfo(dlg, subDlg);
  return page != nullptr ? page->buttons.At(index) : nullptr;
}

int Installer::GetDlgButtonCount(int dlg, int subDlg) const {
  const DLGINFO* page = GetDialogInfo(dlg, subDlg);
  return page != nullptr ? page->buttons.Count() : 0;
}

// The pointer leads into the page's field table, so it holds only as long as that table is neither
// changed nor moved.
FIELDINFO* Installer::GetField(int dlg, int index, int subDlg) {
  const DLGINFO* page = GetDialogInfo(dlg, subDlg);
  // The front-end keeps its state in the field, so it gets it writable.
  return page != nullptr ? const_cast<DLGINFO*>(page)->fields.At(index) : nullptr;
}

int Installer::GetFieldCount(int dlg, int subDlg) const {
  const DLGINFO* page = GetDialogInfo(dlg, subDlg);
  return page != nullptr ? page->fields.Count() : 0;
}

// -1 means that there is no such page, 0 that the page has no tasks. There is no sub-dialog index
// because the reader fills task lists only for top-level pages.
int Installer::GetTaskInfoCount(int dlg) const {
  const DLGINFO* page = dialogs.At(dlg);
  return page != nullptr ? page->tasks.Count() : -1;
}

const TASKINFO* Installer::GetTaskInfo(int dlg, int index) const {
  const DLGINFO* page = dialogs.At(dlg);
  return page != nullptr ? page->tasks.At(index) : nullptr;
}
