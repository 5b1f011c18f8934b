// In-place text normalisers for paths and values taken from templates and
// the command line.
#ifndef TOLVA_STRING_UTILS_H
#define TOLVA_STRING_UTILS_H

namespace InstallerStringUtils {

// Replaces every '/' and '\\' by separator ('/' when 0), then collapses
// runs of it to one. Returns the number of characters changed or removed;
// 0 for a null text.
int fixPathSlashes(char* text, char separator);

// position 0 (after): scanning forward, removes every run of neighbour that
// directly follows character. position 1 (before): scanning backward,
// removes every run of neighbour that directly precedes character. A
// neighbour of 0 means character itself (runs collapse to one); a character
// of 0 collapses runs of any repeated character. Returns the number of
// characters removed, -1 for a null text.
int removeNeighbouringChars(char* text, char character, char neighbour, int position);

// Normalises a path in place: trims leading and trailing white space,
// turns '\\' into '/', collapses runs of '/', and removes spaces and tabs
// directly before a '/'. Returns the number of changes (0 when the text
// was already normal, or null).
int correctPathString(char* text);

}  // namespace InstallerStringUtils

#endif  // TOLVA_STRING_UTILS_H
