// Path and text helpers over caller-supplied buffers. Paths are bytes with
// no character-set conversion; the separator is '/', and wherever these
// functions look for separators they also accept '\\'. A result longer
// than its buffer is cut to size - 1 characters, never overflowed.
#ifndef TOLVA_PATH_UTILS_H
#define TOLVA_PATH_UTILS_H

#include "char_string.h"
#include "table.h"

// The running program's file (the target of /proc/self/exe), cut to
// size - 1 characters. False when the link cannot be read (buffer then
// holds the empty text when size >= 1).
bool getProcessFileName(char* buffer, int size);
// The directory of the running program with its final separator; when the
// path holds no separator only its first character stays.
bool getProcessPath(char* buffer, int size);
// TMPDIR when set, otherwise "/tmp", cut to size - 1 characters, without
// trailing '/' (a lone "/" stays).
void getTempFolder(char* buffer, int size);

// Cuts text at the first separator into two new heap texts (release both
// with delete[]); one trailing line feed of the right part is removed.
// Returns 1, or 0 with both set to null when the text is null or empty,
// the separator is 0 or does not occur.
int split(const char* text, char** left, char** right, char separator);

// Copies PATH into copy and cuts it at every ':' into count directory
// texts pointing into copy (an empty PATH gives one empty directory). The
// caller releases both arrays with delete[]. False (both null, count 0)
// when PATH is not set.
bool get_PATH(char*& copy, const char**& directories, int& count);

namespace TUtils {

using ::getProcessFileName;
using ::getProcessPath;
using ::getTempFolder;

// Collapses every run of separators ('/' or '\\', mixed) to the run's last
// character, in place. A null text is ignored.
void removeDoubleSlashes(char* text);

// Removes trailing separators ('/' or '\\') but keeps the first character
// of the text; does nothing when text has no terminator within size bytes.
void removeSlashesAtEnd(char* text, int size);

// Appends name to folder within size bytes: adds '/' first unless folder is
// empty or already ends in '/', and skips one leading '/' of name.
void appendToFolder(char* folder, const char* name, int size);

// Copies the part of text after the first open character and before the
// last close character (from the start when open does not occur, to the
// end when close does not occur) into destination, cut to size - 1.
// Returns 1, or 0 for null arguments, size < 1, or a close character that
// comes before the open character (destination then untouched).
int delimitedSubstring(const char* text, char open, char close, char* destination, int size);

// A copy of text with escape inserted before every occurrence of
// character; a null text gives the empty string.
CharString escapeCharacter(const char* text, char character, char escape);

// Replaces the table's content by the pieces of text between separators,
// empty pieces included (a trailing separator yields a final empty piece).
// Returns the number of pieces; a null or empty text returns 0 and leaves
// the table unchanged.
int tokenize(const char* text, char separator, Table<CharString, 100>& table);

}  // namespace TUtils

#endif  // TOLVA_PATH_UTILS_H
