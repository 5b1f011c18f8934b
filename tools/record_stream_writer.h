// Packing a payload of one zlib stream per file straight into the package
// file: each file is read, digested and deflated in fixed-size pieces, its
// record header written once its sizes are known. Memory stays at a few
// buffers whatever the files' sizes.
#ifndef TOLVA_TOOLS_RECORD_STREAM_WRITER_H
#define TOLVA_TOOLS_RECORD_STREAM_WRITER_H

#include <string>
#include <vector>

#include "package_stream_writer.h"

// Writes the package to fd (a new, empty file open for reading and
// writing): launcher_image (or nothing) with its payload offset patched,
// the payload header, one zlib record per file at the given level (a stored
// record for a file marked stored), the end
// record and the trailer. A kV2 trailer on a package of 5000 bytes or
// fewer fails. False with *error (operation, path, the system's reason) on
// a read or write error, a file whose size changed, a name the record
// cannot hold or a package that would reach 2 GiB; the file's contents are
// then undefined.
bool WriteRecordPackage(int fd, const std::vector<unsigned char>* launcher_image,
                        const std::vector<PackFile>& files, int level, TrailerKind trailer,
                        std::string* error);

#endif  // TOLVA_TOOLS_RECORD_STREAM_WRITER_H
