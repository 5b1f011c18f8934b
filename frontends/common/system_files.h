// What tolva-console does about the system files around a run: the staging
// root a staged installation's uninstall keeps using, and the empty shell
// profile script that opening the environment journal creates.
#ifndef TOLVA_CONSOLE_SYSTEM_FILES_H
#define TOLVA_CONSOLE_SYSTEM_FILES_H

#include <string>

// The staging root (the SYSROOT variable that -sysroot= set) recorded in
// the action log at logPath; "" when the log cannot be read or the
// installation was not staged. The registered uninstall command of a
// staged installation carries no -sysroot=, and run as it stands it would
// otherwise unregister and edit profiles in the real system files.
std::string LoggedStagingRoot(const std::string& logPath);

// The environment journal probes the profile.d script by creating it
// empty. A run that then writes nothing into it would leave that empty
// file behind: removes path when it did not exist before the probe
// (existedBefore false) and is now an empty regular file. Returns true when
// it removed the file.
bool RemoveProbedProfile(const std::string& path, bool existedBefore);

// True when something (of any type) exists at path.
bool PathExists(const std::string& path);

#endif  // TOLVA_CONSOLE_SYSTEM_FILES_H
