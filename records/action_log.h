// The action log: the text file every installation leaves behind, holding
// the template copy's path, the backup archive's path, the variables block
// and one entry per action that changed the machine. Lines end in CR LF,
// fields are separated by TAB and nothing is escaped (docs/formats/
// action-log.md).
//
// This header is the single place that knows the bytes: the writers the
// install actions use for their entries, and the line readers the log's
// consumers (variables block, uninstall passes) share.
#ifndef TOLVA_ACTION_LOG_H
#define TOLVA_ACTION_LOG_H

#include <cstdio>
#include <string>
#include <string_view>

class PConsole;
class PFileConsole;

namespace ActionLog {

constexpr char kTab = 9;

// Line keywords.
constexpr const char* kNumVars = "NUMVARS";
constexpr const char* kVar = "VAR";
constexpr const char* kDir = "DIR";
constexpr const char* kFile = "FILE";
constexpr const char* kModifyFile = "MODIFYFILE";
constexpr const char* kIni = "INI";
constexpr const char* kEnv = "ENV";
constexpr const char* kShortcut = "SHORTCUT";
constexpr const char* kFirewall = "FIREWALL";

// Field widths of the variables block.
constexpr int kNameSize = 1024;
constexpr int kValueSize = 520;

// ---- writing -------------------------------------------------------------

// Creates an empty log at path on console and switches its line-number and
// time-stamp prefixes off. 0, or the errno of the failed create (the
// console then writes nothing).
int Create(PFileConsole& console, const char* path);
// One line of plain text (the two path lines at the top).
void WriteLine(PConsole& console, const char* text);
// keyword TAB text.
void WriteEntry(PConsole& console, const char* keyword, const char* text);
// keyword TAB kind TAB path (FILE, FIREWALL).
void WriteKindEntry(PConsole& console, const char* keyword, const char* kind, const char* path);
// DIR TAB levels TAB path.
void WriteDirEntry(PConsole& console, int levels, const char* path);

// ---- reading -------------------------------------------------------------

// Reads one line up to and including its LF (or the end of the file) into
// line; bytes beyond max_length are dropped so a line without an end cannot
// exhaust memory. False at the end of the file with nothing read.
bool ReadLine(std::FILE* file, std::string& line, size_t max_length = 65536);
// The line without trailing white space (space, TAB, CR, LF, VT, FF).
std::string_view TrimRight(std::string_view line);
// True when the line begins with the keyword.
bool IsKind(std::string_view line, std::string_view keyword);
// The entry text: what follows the first TAB and the TABs after it, with
// trailing white space removed; empty when the line has no TAB.
std::string_view EntryText(std::string_view line);
// Splits an entry text at runs of TABs into at most max_fields fields (the
// last one keeps the rest). Returns the number of fields.
int SplitFields(std::string_view text, std::string_view* fields, int max_fields);

// "NUMVARS" TAB integer at the start of the line (an integer as scanf's %i
// reads it: sign, 0x hexadecimal, 0 octal; white space may stand in for
// the TAB). False when there is no integer.
bool ParseCount(std::string_view line, int& count);
// A trimmed "VAR" TAB name TAB value line. The name runs to the next TAB,
// the value to the next TAB or the end; blanks before each are skipped.
// Cut to kNameSize - 1 and kValueSize - 1. False unless both are
// non-empty.
bool ParseVar(std::string_view line, char* name, char* value);

}  // namespace ActionLog

#endif  // TOLVA_ACTION_LOG_H
