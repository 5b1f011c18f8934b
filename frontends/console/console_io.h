// The terminal side of tolva-console: reading answers line by line,
// wrapping text to the terminal width, paging long texts and drawing the
// progress line. Everything goes through two FILE streams so that tests
// can drive it with memory streams.
#ifndef TOLVA_CONSOLE_IO_H
#define TOLVA_CONSOLE_IO_H

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Reads texts by the user's locale (LC_CTYPE from the environment); with
// none, or the plain "C" locale, as UTF-8. Called once at start-up, before
// anything is measured.
void UseTerminalLocale();

// Columns text takes on a terminal: each character counts as wide as it is
// shown (two for wide East Asian letters, none for combining marks).
int DisplayWidth(std::string_view text);
// The longest start of text that fits width columns; never splits a
// character.
std::string CutToWidth(std::string_view text, int width);
// The longest end of text that fits width columns.
std::string TailWithinWidth(std::string_view text, int width);

// Splits text into lines of at most width columns (display width; a
// character is never split). Line breaks in the text ("\n", "\r\n", "\r")
// are kept, runs of blanks at a wrap point are dropped, and a word longer
// than width is cut. width below 1 is taken as 1.
std::vector<std::string> WrapText(std::string_view text, int width);

class ConsoleIO {
 public:
  // in/out stay owned by the caller. tty: both ends are a terminal, so
  // long texts are paged and the progress line is redrawn in place.
  ConsoleIO(std::FILE* in, std::FILE* out, bool tty, int width, int height);

  // Standard input and output, measured by the terminal behind the output
  // (COLUMNS and LINES, then 80 x 24, when it is none). When only the input
  // is a terminal, pages and prompts go to the terminal (/dev/tty) rather
  // than into the file or pipe standard output was sent to.
  static ConsoleIO ForStandardStreams();
  // False when neither standard input nor standard output is a terminal:
  // nobody could read the pages or answer them.
  static bool StandardStreamsReachATerminal();

  bool IsTTY() const { return tty_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::FILE* Out() const { return out_; }

  // One answer line without its line end. False when the input is closed
  // (end of file or a read error; the caller must not ask again) or when
  // the read was interrupted (Interrupted(); asking again is fine).
  bool ReadLine(std::string* line);
  bool InputClosed() const { return closed_; }
  // True when the last ReadLine stopped because pending() held.
  bool Interrupted() const { return interrupted_; }
  // From now on ReadLine gives up, without reading, whenever pending()
  // holds, also while it waits for input: wakeFd (-1 for none) becomes
  // readable when pending() may have changed. Input is then read from the
  // descriptor behind the input stream, which nothing else may read.
  void SetInterruptCheck(std::function<bool()> pending, int wakeFd);

  // Prints text wrapped to the width, with indent blanks before each line.
  void Print(std::string_view text, int indent = 0);
  void PrintLine(std::string_view line);
  // Prints lines, pausing after each screenful on a terminal; "q" at the
  // pause skips the rest. False when the input closed at a pause.
  bool Page(const std::vector<std::string>& lines);
  void Flush();

 private:
  std::FILE* in_;
  std::FILE* out_;
  bool tty_;
  int width_;
  int height_;
  bool closed_ = false;
  bool interrupted_ = false;
  std::function<bool()> pending_;
  int wakeFd_ = -1;
  std::string buffered_;  // read from the descriptor; returned up to bufPos_
  size_t bufPos_ = 0;
  bool eof_ = false;

  // The next input byte: 1 a byte, 0 end of input, -1 a read error, -2
  // interrupted.
  int nextByte(char* c);
};

// The progress line of the copy: bar, percent and the current file. On a
// terminal it is redrawn in place; otherwise a new line is written only
// when the percentage reaches the next multiple of 5, so a log gets at
// most 21 lines per run.
class ProgressLine {
 public:
  explicit ProgressLine(ConsoleIO& io) : io_(io) {}
  void Start();
  void SetPercent(int percent);
  void SetCurrent(const char* text);
  // Ends the line; further updates before the next Start are ignored.
  void End();
  bool Active() const { return active_; }
  // The text of the line for the given state, cut to width columns.
  static std::string Render(int percent, std::string_view current, int width);

 private:
  void draw(bool force);

  ConsoleIO& io_;
  bool active_ = false;
  bool drawn_ = false;
  int percent_ = 0;
  int lastStep_ = -1;  // last multiple of 5 printed (no terminal)
  std::string current_;
};

#endif  // TOLVA_CONSOLE_IO_H
