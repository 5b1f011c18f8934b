// KonsoleCmdParser: splits one command line into commands (at ";") and
// each command into words, the way the engine turns a program path and
// its argument text into an argument vector. No shell is involved.
//
// Quoting: double or single quotes group blanks and ";" into one word and
// are dropped; inside one kind of quote the other kind is a plain
// character. A backslash is dropped and makes the next character plain
// (also inside quotes), so \" \' \\ \; and an escaped blank stay in the
// word.
#ifndef TOLVA_KONSOLE_CMD_PARSER_H
#define TOLVA_KONSOLE_CMD_PARSER_H

#include <string>
#include <vector>

class KonsoleCmdParser {
 public:
  // Parser state bits; a nonzero state left at the end of the text is the
  // result of parse.
  enum State { IN_DOUBLE_QUOTES = 1, IN_SINGLE_QUOTES = 2, AFTER_BACKSLASH = 4 };

  KonsoleCmdParser() = default;
  KonsoleCmdParser(const KonsoleCmdParser&) = delete;
  KonsoleCmdParser& operator=(const KonsoleCmdParser&) = delete;

  // Splits text, replacing the result of an earlier call. 0 on success;
  // otherwise the state bits left at the end of the text (an unbalanced
  // quote or a trailing backslash), and no commands are kept. A null text
  // gives 0 with no commands.
  int parse(const char* text);

  // The result of the last parse (0 before any).
  int Result() const { return result_; }
  // Commands from the first one that holds something up to the end of the
  // text: "a;;b" gives three, the middle one without words. 0 when the
  // text holds nothing but blanks, quotes and ";".
  int CommandCount() const { return static_cast<int>(commands_.size()); }
  // Number of words of command i (0 for an index out of range).
  int WordCount(int i) const;
  // The words of command i as a null-terminated vector, ready for execvp;
  // valid until the next parse or the parser's end. Null for an index out
  // of range.
  char* const* Words(int i) const;

 private:
  struct Command {
    std::vector<std::string> words;
    std::vector<char*> argv;  // pointers into words, then a null
  };
  int result_ = 0;
  std::vector<Command> commands_;
};

#endif  // TOLVA_KONSOLE_CMD_PARSER_H
