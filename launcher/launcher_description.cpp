// Turns the launcher description's FileSet into the launcher's file table.
#include "launcher_description.h"

#include <cstring>

#include "path_utils.h"
#include "plist.h"
#include "pxml.h"
#include "tutils_string.h"

namespace {

// An attribute that is present and does not start with '0'.
bool flagAttribute(const char* value) { return value != nullptr && value[0] != '0'; }

}  // namespace

const char* launcherFileName(const char* text) {
  size_t length = std::strlen(text);
  const char* name = text;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (text[i] == '/' || text[i] == '\\') name = text + i + 1;
  }
  return name;
}

bool readLauncherFiles(const PXML& doc, const char* workDir, LauncherFileTable* files,
                       std::vector<std::string>* dests) {
  int file_set = doc.FindTag("FileSet", -1);
  if (file_set < 0) return false;
  PList<int> children(1024);
  doc.GetChildren(file_set, &children);
  // Sized once: the table does not grow a step at a time.
  files->Reserve(files->Count() + children.Count());
  if (dests != nullptr) dests->reserve(dests->size() + static_cast<size_t>(children.Count()));
  for (int i = 0; i < children.Count(); ++i) {
    int id = children[i];
    const NODEI* node = doc.GetNode(id);
    if (node == nullptr || node->name == nullptr || std::strcmp(node->name, "FN") != 0) continue;
    if (node->data == nullptr) continue;
    const char* dest = doc.ParVal(id, "Dest");
    if (dest == nullptr) continue;

    LauncherFileEntry entry;
    tutils_strcpy_n(entry.alias, doc.ParVal(id, "Alias"), kLauncherPathSize);
    tutils_strcpy_n(entry.fileName, launcherFileName(node->data), kLauncherPathSize);
    tutils_sprintf_n(entry.destDir, kLauncherPathSize, "%s/%s", workDir, dest);
    TUtils::removeDoubleSlashes(entry.destDir);
    entry.selected = true;
    entry.okIfMissing = flagAttribute(doc.ParVal(id, "OkIfMissing"));
    entry.executable = flagAttribute(doc.ParVal(id, "Executable"));
    files->Add(entry);
    if (dests != nullptr) dests->push_back(dest);
  }
  return true;
}
