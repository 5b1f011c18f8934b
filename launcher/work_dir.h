// Where the launcher may extract programs it is about to run. A directory
// that another user can write to (or swap for a symbolic link) would let
// that user replace a front-end before the launcher, possibly running as
// root, executes it; so only private directories qualify.
#ifndef TOLVA_LAUNCHER_WORK_DIR_H
#define TOLVA_LAUNCHER_WORK_DIR_H

// True when path (trailing separators ignored) is a real directory, not a
// symbolic link, owned by the effective user and without group or other
// write permission.
bool isPrivateDirectory(const char* path);

// The launcher's own directory is where the user chose to keep the
// package, so it is trusted more loosely: a real directory owned by the
// effective user or by root that other users cannot write to. Group write
// is accepted for an ordinary user (private user groups make it common)
// but not for root, which must never run programs a group member could
// have swapped.
bool isSafeOwnDirectory(const char* path);

// Picks the work directory below base (normally "/tmp"):
// base + "/tolva_install_dir" when it already exists and is private;
// otherwise a new directory base + "/tolva_install_dir.XXXXXX" made with
// mkdtemp (mode 0700), which the caller owns and must remove again
// (*created is then true). Writes the directory into out (size bytes) and
// returns 0; -1 when nothing fits or mkdtemp fails (out then holds the
// template that could not be created, for the error message).
int chooseTempWorkDir(const char* base, char* out, int size, bool* created);

#endif  // TOLVA_LAUNCHER_WORK_DIR_H
