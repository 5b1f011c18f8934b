// VarsJournal: the environment journal. It remembers every environment
// change the installer made in this process (set, append, prepend, remove)
// and, when told to, rewrites the one block of generated lines it owns in
// the system's shell start-up files so that login shells see the changes.
//
// The block sits between a "### BEGIN QUARN" and a "### END QUARN" line;
// every line outside it is kept byte for byte. Each rewrite reads the file
// under an exclusive lock beside it ("<file>.lock"), saves the previous
// content to "<file>.quarn-backup" and replaces the file by renaming a
// synced temporary copy over it, so a start-up file is never left cut or
// mixed and two installers changing it at once both keep their lines.
//
// A front-end creates the journal (no arguments: the start-up file paths
// come from SystemPaths::Current(), which must be set up first), lends it
// to every LinuxInstaller it builds, and keeps it alive as long as they
// are. Single-threaded.
#ifndef TOLVA_VARS_JOURNAL_H
#define TOLVA_VARS_JOURNAL_H

#include <string>
#include <string_view>
#include <vector>

#include "char_string.h"
#include "table.h"

// The syntax of a start-up file.
enum ScriptType { SCRIPT_SH = 0, SCRIPT_CSH = 1 };

// One journal record.
struct VarInfo {
  // 1 set, 2 append, 3 prepend, 4 remove, 5 no action; 0 counts as 1.
  int action = 1;
  TUtils::CharString name;
  // The value as the template gave it (not the combined one); empty for a
  // removal.
  TUtils::CharString value;
};

class VarsJournal {
 public:
  enum Action {
    kSet = 1,
    kAppend = 2,
    kPrepend = 3,
    kRemove = 4,
    kNoAction = 5
  };

  // Takes the start-up file paths from SystemPaths::Current(). Chooses
  // profile.d mode when the profile.d script can be opened for reading or
  // created empty (an existing file is never truncated).
  VarsJournal();
  VarsJournal(const VarsJournal&) = delete;
  VarsJournal& operator=(const VarsJournal&) = delete;

  // Appends the record and marks the journal dirty. out (may be null)
  // receives the action-log text: "NOP" for a removal, otherwise
  // "ADDVAR <name>", cut to outSize - 1 characters.
  void add_variable(const VarInfo& record, char* out, int outSize);
  // Records the removal named by an action-log text "ADDVAR <name>": 1
  // when the text was handled (also for "NOP", which records nothing), 0
  // when it is not a journal text.
  int uninstall_variable(const char* text);
  // Rewrites the blocks of the start-up files when dirty; the argument is
  // not used. False when a file could not be read or replaced (LastError()
  // says why); dirty is cleared either way.
  bool do_work(const char* unused);
  // Rewrites the block of one file with the given prefix ("export " or
  // "setenv ") and syntax. A missing file is created. False (file
  // untouched) when it cannot be read, locked or replaced.
  bool do_work_one_file(const char* file, const char* prefix, ScriptType type);
  // Appends the five lines of an empty block.
  static void insert_quarn_block(std::vector<std::string>& lines);

  // The new content of a start-up file whose current bytes are content:
  // every line ends in LF, the block holds one line per variable that the
  // records leave set, and every line outside the block is unchanged.
  std::string RewriteContent(std::string_view content, const char* prefix,
                             ScriptType type) const;
  // True for a name a shell takes after "export" ([A-Za-z_][A-Za-z0-9_]*);
  // records with other names are never written into a file.
  static bool IsShellName(const char* name);
  // The generated line of one record (LF included).
  static std::string GeneratedLine(const VarInfo& record, const char* prefix, ScriptType type);

  bool ProfileDMode() const { return profileDMode_ != 0; }
  bool Dirty() const { return dirty_; }
  const TUtils::Table<VarInfo, 100>& Records() const { return records_; }
  const std::string& LastError() const { return lastError_; }

 private:
  TUtils::Table<VarInfo, 100> records_;
  int profileDMode_ = 0;
  bool dirty_ = false;
  std::string profileSh_;
  std::string profileCsh_;
  std::string profile_;
  std::string lastError_;
};

#endif  // TOLVA_VARS_JOURNAL_H
