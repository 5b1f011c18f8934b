// Building a package with a solid payload straight into a file, reading
// the packed files from disk as it goes: memory holds a bounded window of
// blocks being compressed, never the files or the payload. The bytes are
// exactly those AssemblePackage gives for PayloadWriter::Build with the
// same files, block count and level.
#ifndef TOLVA_PACKAGE_STREAM_WRITER_H
#define TOLVA_PACKAGE_STREAM_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "payload_writer.h"

struct PackFile {
  std::string alias;
  std::string file_name;
  std::string path;  // read twice: once for its digest, once for the stream
  uint64_t size;     // as found before packing; a file that changes fails
  // Without a solid container: written as a stored record (kRecordStored),
  // its bytes as they are, instead of a zlib stream. Ignored in a solid
  // container, whose records are raw anyway.
  bool stored = false;
};

// Writes the package to fd (a new, empty file open for reading and
// writing): launcher_image (or nothing) with its payload offset patched,
// the payload with its record stream in solid_blocks (1 to 256) zlib
// blocks of that level, then the trailer. threads 0 means one per processor. Fails with *error
// (operation, path and the system's reason) on a read or write error, a
// file whose size changed, a name the record cannot hold, or a package
// that would reach 2 GiB; the file's contents are then undefined.
bool WriteSolidPackage(int fd, const std::vector<unsigned char>* launcher_image,
                       const std::vector<PackFile>& files, int solid_blocks, int level,
                       unsigned threads, TrailerKind trailer, std::string* error);

// The same with the blocks' codec and level in format, and up to 65536
// blocks: a stream of format.wide_from bytes or more, or more than 256
// blocks, gets the wide kind, and the package may then pass 2 GiB. A
// packed file must stay below 4 GiB. The bytes are those of
// PayloadWriter::Build with the same format.
bool WriteSolidPackage(int fd, const std::vector<unsigned char>* launcher_image,
                       const std::vector<PackFile>& files, int solid_blocks,
                       const SolidFormat& format, unsigned threads, TrailerKind trailer,
                       std::string* error);

#endif  // TOLVA_PACKAGE_STREAM_WRITER_H
