// The bytes of the shortcut scripts LinuxInstaller::createShortcut writes,
// kept apart from the file handling so that they can be checked directly.
#ifndef TOLVA_SHORTCUTS_H
#define TOLVA_SHORTCUTS_H

#include <string>

namespace TUtils {
class FileSystem;
}

// The command word of a launcher script for target: a target enclosed in
// double quotes is kept as written; otherwise its double quotes are
// escaped and, when it holds a blank, it is enclosed in double quotes. A
// target that does not start at "/" is run from the start directory
// ("./" in front, inside the quotes).
std::string ShortcutCommandTarget(const char* target);
// The whole launcher script (file and uninstall shortcuts).
std::string ShortcutScript(const char* target, const char* arguments, const char* startPath);
// The whole web-link script for browser and url.
std::string WebLinkScript(const char* browser, const char* url);

// True when path is a regular file that starts as the launcher or web-link
// scripts start.
bool IsShortcutScript(TUtils::FileSystem& fs, const char* path);

#endif  // TOLVA_SHORTCUTS_H
