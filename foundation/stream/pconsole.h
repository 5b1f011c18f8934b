// PConsole: where the installer writes its progress log, one formatted
// line per Dump. A line is an optional line-number prefix ("%4i:  "), an
// optional local time stamp ("[2013/Mar/5|14:02:09]" and four spaces), the
// message and CR LF. PFileConsole writes those lines to a log file; a
// console without an open file, or a disabled one, swallows everything.
#ifndef TOLVA_PCONSOLE_H
#define TOLVA_PCONSOLE_H

#include <memory>

class PFileStream;

class PConsole {
 public:
  static constexpr int kFlagLineNumbers = 1;
  static constexpr int kFlagTimeStamps = 2;
  // Dump formats at most this many bytes including the terminator.
  static constexpr int kDumpBufferSize = 1023;
  static constexpr int kPrefixBufferSize = 1024;

  PConsole() = default;
  virtual ~PConsole();
  PConsole(const PConsole&) = delete;
  PConsole& operator=(const PConsole&) = delete;

  // Opens the console's target; -1 where there is none.
  virtual int Create(const char* name, int mode);
  // Closes the console's target; -1 in the base.
  virtual int Done();
  virtual void Clear();
  // Writes length bytes of text (no line end added); 0 or an error code.
  virtual int Write(const char* text, int length) = 0;
  // A console the written lines can be read back from; null when none.
  virtual PConsole* GetReadableConsole();

  // Starts a line: writes the prefix the flags ask for, then text (null
  // writes the prefix only). Adds no line end. Every call counts a line.
  PConsole& operator<<(const char* text);
  // Formats one line (cut to kDumpBufferSize - 1 bytes), writes it through
  // operator<< and ends it with CR LF.
  void Dump(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int lineNumber = 0;   // the next line's number, counting from 0
  bool enabled = true;  // false: nothing is written
  int flags = 0;        // kFlagLineNumbers | kFlagTimeStamps
};

// A console on a log file. Both prefixes are on after construction.
class PFileConsole : public PConsole {
 public:
  PFileConsole();
  ~PFileConsole() override;

  // Closes any open log, then creates name (mode bit 0: append to an
  // existing log, otherwise start it empty). Returns 0 or errno; on failure
  // the console stays without a log.
  int Create(const char* name, int mode) override;
  // Closes the log if one is open; returns -1 as the base does.
  int Done() override;
  // Writes to the log; without one it does nothing and returns 0.
  int Write(const char* text, int length) override;

  // The open log's stream, null while closed.
  PFileStream* GetStream() const { return logStream.get(); }

 protected:
  std::unique_ptr<PFileStream> logStream;
};

#endif  // TOLVA_PCONSOLE_H
