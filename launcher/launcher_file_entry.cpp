// The launcher's file table, kept compact (see launcher_file_entry.h).
#include "launcher_file_entry.h"

#include <cstring>

#include "tutils_string.h"

void LauncherFileTable::Reserve(int count) {
  if (count > Count()) entries_.reserve(static_cast<size_t>(count));
}

void LauncherFileTable::clear() {
  entries_.clear();
  texts_.clear();
}

uint32_t LauncherFileTable::AddText(const char* text) {
  const size_t length = strnlen(text, kLauncherPathSize - 1);
  const uint32_t at = static_cast<uint32_t>(texts_.size());
  texts_.insert(texts_.end(), text, text + length);
  texts_.push_back('\0');
  return at;
}

int LauncherFileTable::Add(const LauncherFileEntry& entry) {
  Packed p;
  p.alias = AddText(entry.alias);
  p.file_name = AddText(entry.fileName);
  p.dest_dir = AddText(entry.destDir);
  p.selected = entry.selected;
  p.ok_if_missing = entry.okIfMissing;
  p.executable = entry.executable;
  entries_.push_back(p);
  return Count() - 1;
}

int LauncherFileTable::AddAlias(const char* alias) {
  Packed p;
  p.alias = AddText(alias != nullptr ? alias : "");
  p.file_name = p.dest_dir = AddText("");
  p.selected = p.ok_if_missing = p.executable = false;
  entries_.push_back(p);
  return Count() - 1;
}

LauncherFileEntry LauncherFileTable::operator[](int i) const {
  LauncherFileEntry entry;
  tutils_strcpy_n(entry.alias, Alias(i), sizeof entry.alias);
  tutils_strcpy_n(entry.fileName, FileName(i), sizeof entry.fileName);
  tutils_strcpy_n(entry.destDir, DestDir(i), sizeof entry.destDir);
  entry.selected = Selected(i);
  entry.okIfMissing = OkIfMissing(i);
  entry.executable = Executable(i);
  return entry;
}
