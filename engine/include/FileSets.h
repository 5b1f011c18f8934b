// The file records the engine reads from the install template: install
// types, file sets and the file entries that the install run copies.
#ifndef TOLVA_FILE_SETS_H
#define TOLVA_FILE_SETS_H

#include <cstdint>

struct INSTALLTYPE {
  char name[200];
  char desc[200];
  int32_t isDefault;
  int32_t editFileSets;
};

struct FILESET {
  char name[200];
  char desc[1024];
  char condition[512];
};

struct FILENAMES {
  int32_t fileSet;
  char dest[520];
  char alias[260];
  char fileName[260];
  uint32_t size;
  bool expandVars;
  bool executable;
  bool okIfMissing;
  bool stripExeExt;
  bool backupExisting;
  char condition[512];
};

#endif  // TOLVA_FILE_SETS_H
