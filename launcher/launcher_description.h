// The packed launcher description ("install.xml"): its first FileSet lists
// the files the launcher extracts (the front-ends, the product package and
// whatever the front-ends need beside them).
#ifndef TOLVA_LAUNCHER_DESCRIPTION_H
#define TOLVA_LAUNCHER_DESCRIPTION_H

#include <string>
#include <vector>

#include "launcher_file_entry.h"

class PXML;

// Appends one entry per usable child of the document's first "FileSet"
// element, in document order: the tag must be exactly "FN", the element
// must carry text (possibly empty) and a Dest attribute. destDir is
// workDir + "/" + Dest with runs of separators collapsed. Returns false
// (and appends nothing) when there is no FileSet element. When dests is
// given it receives each appended entry's Dest text, uncut, in the same
// order: the launcher creates the folders from it rather than from the
// bounded destDir.
bool readLauncherFiles(const PXML& doc, const char* workDir, LauncherFileTable* files,
                       std::vector<std::string>* dests = nullptr);

// The last path component of an FN text: what follows the last '/' or '\\'
// among all characters but the final one; the whole text when none.
const char* launcherFileName(const char* text);

#endif  // TOLVA_LAUNCHER_DESCRIPTION_H
