// One file the launcher extracts: an FN element of the packed launcher
// description, or (only `alias` filled) one "-unpack=" request.
#ifndef TOLVA_LAUNCHER_FILE_ENTRY_H
#define TOLVA_LAUNCHER_FILE_ENTRY_H

#include "table.h"

// Capacity of every path and name text of the launcher, terminator
// included; longer texts are cut to 519 characters.
constexpr int kLauncherPathSize = 520;

struct LauncherFileEntry {
  char alias[kLauncherPathSize];     // packed-file lookup name; "" without Alias
  char fileName[kLauncherPathSize];  // last component of the FN text
  char destDir[kLauncherPathSize];   // work dir + "/" + Dest
  bool selected;     // only selected entries are extracted, run and removed
  bool okIfMissing;  // a missing packed file is not an error
  bool executable;   // extracted with mode 0775
};

typedef TUtils::Table<LauncherFileEntry, 100> LauncherFileTable;

#endif  // TOLVA_LAUNCHER_FILE_ENTRY_H
