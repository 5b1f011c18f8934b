// File-system helpers: directory creation that remembers how many levels it
// made, removal of exactly those levels, wildcard deletion, whole-file
// reading, and thin forwarders to the C library's file functions (kept so
// that callers have one place to go through).
#ifndef TOLVA_FILE_UTILS_H
#define TOLVA_FILE_UTILS_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "char_string.h"
#include "ptr_array.h"

class PConsole;
class InstallerUI;
class LogCollector;
namespace TUtils {
class FileSystem;
}

// Forwards to fopen.
FILE* tutils_fopen(const char* name, const char* mode);

// Copies at most 519 characters of a mkstemp template (ending in "XXXXXX"),
// creates the unique file, closes and unlinks it. True when that worked;
// no file stays behind in either case.
bool try_create_and_delete_file(const char* name_template);

namespace TUtils {

using ::try_create_and_delete_file;

bool isDirectory(const char* path);
bool uniPathOrFileExists(const char* path);

// Creates every prefix of path that ends at a separator (after the first
// character), then the full path unless it ends in a separator, mode 0777
// before the umask. Existing directories count as success.
bool uniMakeDir(const char* path);

}  // namespace TUtils

namespace InstallerFileUtils {

// A directory path and the number of its trailing levels that the owner
// created, so that exactly those can be removed again.
struct DirInfo {
  DirInfo() = default;
  DirInfo(const char* p, int l) : path(p), levels(l) {}

  TUtils::CharString path;
  int levels = 0;

  // Removes path and the parents that become empty (DeleteEmptyDirs). A
  // missing path counts as success; it fails when nothing was removed and
  // the path still exists. Reports to console ("Dir: %s (%s)"), ui and log
  // when given (each may be null). Returns 1 on failure, 0 otherwise.
  static int Delete(const char* path, PConsole* console, InstallerUI* ui, LogCollector* log);

  // Removes the levels deepest directories of path, deepest first (the
  // full path first unless it ends in a separator), each only when it is
  // empty. It never climbs above the recorded levels: a parent that
  // existed before its owner came stays even when it is left empty. A
  // missing level counts as removed. Nothing to do (0) for an empty path
  // or levels < 1. Returns 1 when any level stayed. Reports each level as
  // the static form does. Removal goes through fs (POSIX without it).
  int Delete(PConsole* console, InstallerUI* ui, LogCollector* log) const;
  int Delete(PConsole* console, InstallerUI* ui, LogCollector* log, TUtils::FileSystem& fs) const;
};

// For every separator at index 3 or later, creates the directory named by
// the text before it when missing, counting creations in created. The part
// after the last separator is a file name and is never created; a text
// shorter than 4 characters creates nothing. Works on a copy cut to 519
// characters. Returns 0, or -1 at the first creation failure (created then
// counts what was made before).
int RecursiveCreateDirFromFileName(const char* path, int& created);
int RecursiveCreateDirFromFileName(const char* path);

// On a copy cut to 519 characters: '\\' -> '/', trailing '/' removed, then
// DeleteEmptyDirectoriesChain. Returns the number of directories removed.
int DeleteEmptyDirs(const char* path);

// Removes path while it is an empty directory, then each parent that
// becomes empty, stopping at a directory that cannot be opened, holds an
// entry, has no '/' in its path, or cannot be removed. Returns the number
// of directories removed.
int DeleteEmptyDirectoriesChain(const char* path);

// Recurses into every subdirectory of directory (never through a link to
// one, nor through one at directory itself), removes every entry that
// matches directory + "/" + pattern (files and links, and directories
// that are empty), and when remove_empty is set removes directory itself
// once it is empty. Returns the number of matching entries it tried to remove
// (subdirectories included), -1 for null arguments or a missing directory.
int recursiveDeleteWildcard(const char* directory, const char* pattern, bool remove_empty);

// What recursiveDeleteWildcard would remove, removing nothing: matching
// files and links (as paths) on entries, matching folders and the folders
// it would remove once empty on dirs (deepest first). Returns the same
// count, or -1 as it does.
int listWildcardMatches(const char* directory, const char* pattern, bool remove_empty,
                        std::vector<std::string>* entries, std::vector<std::string>* dirs);

// Reads the whole file into data and its byte count into size. Returns 0,
// or -1 (data and size unchanged) for a null path or when opening,
// seeking, sizing or reading fails.
int ReadFileBuf(const char* path, int& size, TUtils::PtrArray<unsigned char>& data);

// Closes its file on every return path; the result of fclose is not
// looked at, so a writer that must know it calls fclose on release().
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Opens path for reading (mode "r", "rb" or "rt") only when it is a
// regular file. FIFOs, devices, sockets and directories are refused without
// blocking: a FIFO planted where a log or template is expected would
// otherwise hang the reader until some writer appeared. Null with errno set
// (EISDIR for a directory, EINVAL for the other kinds) on failure.
FILE* fopenRegular(const char* path, const char* mode);

// Forwarders to the C library functions of the same names.
FILE* fopen(const char* name, const char* mode);
FILE* popen(const char* command, const char* mode);
int pclose(FILE* stream);
int remove(const char* path);
int rename(const char* from, const char* to);
int unlink(const char* path);

}  // namespace InstallerFileUtils

#endif  // TOLVA_FILE_UTILS_H
