// File modifications: lines added after an anchor block in text files that
// already exist on the machine, and removed again by the uninstall. A
// description file names the anchor and the added lines:
//
//   <a>          decimal count, leading white space skipped, rest of line ignored
//   a lines      the anchor
//   <b>          decimal count
//   b lines      the lines to add after every occurrence of the anchor
//
// Lines end in LF; a CR before the LF belongs to the line. Lines of any
// length are held whole and compared byte for byte.
#ifndef TOLVA_FILE_MODIFICATIONS_H
#define TOLVA_FILE_MODIFICATIONS_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace InstallerFileUtils {
class FileLock;
}

// A cursor over bytes read from a file: whole lines and fscanf-like counts.
// Never reads past the end of its view.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : rest_(bytes) {}
  // The next line without its LF; false at the end of the bytes. A last
  // line without LF is a line.
  bool nextLine(std::string& line);
  // A decimal integer as "%d" reads it (white space, newlines included,
  // skipped first; an optional sign), then the rest of its line dropped.
  // False when no digits follow or the number does not fit an int.
  bool readCount(int& value);
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A block of lines read from a description or a file.
class LineArray {
 public:
  int count() const { return static_cast<int>(lines_.size()); }
  const std::string& line(int index) const { return lines_[static_cast<size_t>(index)]; }
  // Drops the current lines and reads n more; false when n is negative or
  // the bytes end first (the lines read so far stay).
  bool read(LineReader& in, int n);
  // Reads one line into the slot index (which must be < count()).
  bool readLine(LineReader& in, int index);
  // Appends every line followed by LF.
  void printAll(std::string& out) const;
  void free() { lines_.clear(); }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  // True when the lines from position `at` of other equal these, line by
  // line (false when other has fewer).
  bool matchesAt(const std::vector<std::string>& other, size_t at) const;

 private:
  std::vector<std::string> lines_;
};

// One description file: the anchor and the lines added after it.
class ModificationFileInfoAddAfter {
 public:
  // Reads the whole file; opened() tells whether that worked.
  explicit ModificationFileInfoAddAfter(const char* path);
  // The same from bytes already in memory.
  static ModificationFileInfoAddAfter FromBytes(std::string bytes);

  bool opened() const { return opened_; }
  const std::string& error() const { return error_; }
  // Reads both counts and blocks; false when a count is unreadable or
  // negative, or a block is short.
  bool read();

  LineArray anchorLines;
  LineArray addedLines;

 private:
  ModificationFileInfoAddAfter() = default;
  std::string bytes_;
  bool opened_ = false;
  std::string error_;
};

// One file being rewritten. open() takes the lock beside the file and reads
// it; commit() replaces it by renaming a synced copy over it, keeping its
// mode and owner. Until commit() succeeds the file is not touched; the
// lock is held until the object is destroyed.
class ModifiedFile {
 public:
  explicit ModifiedFile(const char* path);
  ~ModifiedFile();
  ModifiedFile(const ModifiedFile&) = delete;
  ModifiedFile& operator=(const ModifiedFile&) = delete;

  // False (with error()) when the file is missing, not a regular file,
  // cannot be locked or read. A missing file is never created.
  bool open();
  const std::vector<std::string>& lines() const { return lines_; }
  bool commit(const std::string& content);
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::unique_ptr<InstallerFileUtils::FileLock> lock_;
  std::vector<std::string> lines_;
  std::string error_;
};

// The file's lines cut at LF (a last line without LF included).
std::vector<std::string> SplitFileLines(std::string_view bytes);
// The rewritten file: the added lines after every occurrence of the anchor
// (occurrences do not overlap), every line ending in LF. An empty anchor
// is the caller's to refuse.
std::string AddLinesAfterAnchor(const std::vector<std::string>& file, const LineArray& anchor,
                                const LineArray& added);
// The reverse: the added lines are dropped where they still follow an
// anchor occurrence; anywhere else nothing changes.
std::string RemoveLinesAfterAnchor(const std::vector<std::string>& file, const LineArray& anchor,
                                   const LineArray& added);

#endif  // TOLVA_FILE_MODIFICATIONS_H
