// File sets and aliases: the install types, file sets and file entries of
// the template, and where an aliased file ends up on disk.
#include <cstring>
#include <utility>

#include "Installer.h"
#include "payload.h"
#include "string_utils.h"
#include "template_text.h"
#include "tutils_string.h"

using TemplateText::CopyAttr;
using TemplateText::HasAttr;

namespace {

// The record buffers keep one byte more than these in reserve, as every
// reader of these records expects.
constexpr int kShortChars = 198;   // 200-byte names and descriptions
constexpr int kLongChars = 1022;   // 1024-byte description
constexpr int kCondChars = 510;    // 512-byte conditions
constexpr int kDestChars = 518;    // 520-byte destination
constexpr int kFileChars = 258;    // 260-byte alias and file name

void cutCopy(char* dst, const char* src, int max_chars) {
  tutils_strcpy_n(dst, src, max_chars + 1);
}

// The text after the last '/' or '\', or the whole text.
const char* lastComponent(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

int Installer::GetFilesInfo() {
  PList<int> children(16);

  // The lists grow by a few records at a time; a template with thousands
  // of entries would move the earlier ones over and over, so each list is
  // sized once from a first count.
  int type_count = 0;
  for (int id = xml.FindTag("InstallType", -1); id >= 0; id = xml.FindTag("InstallType", id))
    ++type_count;
  installTypes.Reserve(installTypes.Count() + type_count);
  int set_count = 0;
  int entry_count = 0;
  for (int id = xml.FindTag("FileSet", -1); id >= 0; id = xml.FindTag("FileSet", id)) {
    if (!HasAttr(xml, id, "Name")) continue;
    ++set_count;
    children.Clear();
    xml.GetChildren(id, &children);
    entry_count += children.Count();
  }
  fileSets.Reserve(fileSets.Count() + set_count);
  fileNames.Reserve(fileNames.Count() + entry_count);

  for (int id = xml.FindTag("InstallType", -1); id >= 0; id = xml.FindTag("InstallType", id)) {
    INSTALLTYPE type;
    std::memset(&type, 0, sizeof(type));
    CopyAttr(xml, id, "Name", type.name, sizeof(type.name), kShortChars);
    const int desc = xml.FindChild(id, "Desc", -1);
    if (desc >= 0) TemplateText::CopyText(xml, desc, type.desc, sizeof(type.desc), kShortChars);
    type.isDefault = TemplateText::IntAttr(xml, id, "Default", 0);
    type.editFileSets = TemplateText::IntAttr(xml, id, "EditFileSets", 0);
    installTypes.Add(type);
  }

  for (int id = xml.FindTag("FileSet", -1); id >= 0; id = xml.FindTag("FileSet", id)) {
    if (!HasAttr(xml, id, "Name")) continue;
    FILESET set;
    std::memset(&set, 0, sizeof(set));
    CopyAttr(xml, id, "Name", set.name, sizeof(set.name), kShortChars);
    CopyAttr(xml, id, "Desc", set.desc, sizeof(set.desc), kLongChars);
    CopyAttr(xml, id, "Condition", set.condition, sizeof(set.condition), kCondChars);
    const int set_index = fileSets.Count();
    fileSets.Add(set);

    // The entries of one set enter the list last first: the install run
    // relies on that order.
    children.Clear();
    xml.GetChildren(id, &children);
    for (int i = children.Count() - 1; i >= 0; --i) {
      const int node = children[i];
      const NODEI* n = std::as_const(xml).GetNode(node);  // a read must not mark the index stale
      if (n->name == nullptr || std::strcmp(n->name, "FN") != 0) continue;
      if (n->data == nullptr || n->data[0] == '\0') continue;
      FILENAMES entry;
      std::memset(&entry, 0, sizeof(entry));
      entry.fileSet = set_index;
      cutCopy(entry.fileName, lastComponent(n->data), kFileChars);
      CopyAttr(xml, node, "Dest", entry.dest, sizeof(entry.dest), kDestChars);
      if (!CopyAttr(xml, node, "Alias", entry.alias, sizeof(entry.alias), kFileChars)) {
        int out = 0;
        for (const char* p = n->data; *p != '\0' && out < kFileChars; ++p)
          if (*p != '/' && *p != '\\') entry.alias[out++] = *p;
        entry.alias[out] = '\0';
      }
      CopyAttr(xml, node, "Condition", entry.condition, sizeof(entry.condition), kCondChars);
      const int packed = FindPackedFile(entry.alias);
      if (packed >= 0) entry.size = PackedFiles()[packed].contentSize;
      entry.expandVars = HasAttr(xml, node, "ExpandVarsInFile");
      entry.executable = HasAttr(xml, node, "Executable");
      entry.okIfMissing = HasAttr(xml, node, "OkIfMissing");
      entry.stripExeExt = entry.executable && HasAttr(xml, node, "StripExeExt");
      entry.backupExisting = HasAttr(xml, node, "BackupExisting");
      fileNames.Add(entry);
    }
  }
  return 0;
}

int Installer::GetAliasDestination(const char* alias, char* buf, int size) {
  // Every outcome is -1: callers judge by the buffer, which is written only
  // when the destination was found.
  if (alias == nullptr || buf == nullptr || size < 1) return -1;
  int match = -1;
  PList<int> children(16);
  for (int id = xml.FindTag("FileSet", -1); id >= 0 && match < 0;
       id = xml.FindTag("FileSet", id)) {
    children.Clear();
    xml.GetChildren(id, &children);
    for (int i = 0; i < children.Count() && match < 0; ++i) {
      const char* value = xml.ParVal(children[i], "Alias");
      if (value != nullptr && std::strcmp(value, alias) == 0) match = children[i];
    }
  }
  if (match < 0) return -1;
  const char* dest = xml.ParVal(match, "Dest");
  const char* text = TemplateText::Text(xml, match);
  if (dest == nullptr || text == nullptr) return -1;

  char path[520];
  ExpandString(dest, path, sizeof(path));
  tutils_strcat_n(path, "/", sizeof(path));
  tutils_strcat_n(path, lastComponent(text), sizeof(path));
  InstallerStringUtils::fixPathSlashes(path, 0);
  tutils_strcpy_n(buf, path, size);
  return -1;
}
