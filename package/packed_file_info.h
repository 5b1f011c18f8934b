// COMPFILEINFO: one entry of the engine's packed-file table, as front-ends
// see it through Installer::PackedFiles(). Installed with the front-end
// headers, so the table can be walked from a separately built program.
#ifndef TOLVA_PACKED_FILE_INFO_H
#define TOLVA_PACKED_FILE_INFO_H

#include <cstdint>

constexpr int kRecordFileNameSize = 300;
constexpr int kRecordAliasSize = 276;

// One packed file: where its header starts in the record stream, and a
// copy of the header (sizes in bytes, the MD5 of the content, the name it
// was packed from and its alias; both texts always terminated).
struct COMPFILEINFO {
  uint32_t position;
  uint32_t kind;
  uint32_t contentSize;
  uint32_t storedSize;
  uint32_t reserved;
  unsigned char md5[16];
  char fileName[kRecordFileNameSize];
  char alias[kRecordAliasSize];
};
static_assert(sizeof(COMPFILEINFO) == 612, "packed-file table entry layout");

#endif  // TOLVA_PACKED_FILE_INFO_H
