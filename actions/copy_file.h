// Whole-file copy through the installer's file-system interface.
#ifndef TOLVA_COPY_FILE_H
#define TOLVA_COPY_FILE_H

namespace TUtils {
class FileSystem;
}

// Copies src to dst (dst created with mode 0666 before the umask, or
// truncated; a symbolic link at dst is refused, never written through). True only when both files opened and every byte was read and
// written; false when src cannot be opened (dst is then not touched). The
// file modifications use the form without fs (the POSIX file system).
bool copyFile(const char* src, const char* dst);
bool copyFile(TUtils::FileSystem& fs, const char* src, const char* dst);

#endif  // TOLVA_COPY_FILE_H
