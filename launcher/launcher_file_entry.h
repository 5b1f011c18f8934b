// One file the launcher extracts: an FN element of the packed launcher
// description, or (only `alias` filled) one "-unpack=" request; and the
// table of them.
#ifndef TOLVA_LAUNCHER_FILE_ENTRY_H
#define TOLVA_LAUNCHER_FILE_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// Capacity of every path and name text of the launcher, terminator
// included; longer texts are cut to 519 characters.
constexpr int kLauncherPathSize = 520;

struct LauncherFileEntry {
  char alias[kLauncherPathSize];     // packed-file lookup name; "" without Alias
  char fileName[kLauncherPathSize];  // last component of the FN text
  char destDir[kLauncherPathSize];   // work dir + "/" + Dest
  bool selected;     // only selected entries are extracted, run and removed
  bool okIfMissing;  // a missing packed file is not an error
  bool executable;   // extracted with mode 0775
};

// The entries in the order they were added. Every entry's record is 1.5
// KiB, almost all of it unused (150 MiB for a description of 100,000
// files), so the table keeps each text once at its own length and builds
// a record only when one is asked for: records are handed out by value,
// one at a time, and the flags change through the table.
class LauncherFileTable {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  void Reserve(int count);
  void clear();

  // Appends a copy of entry's texts (each up to its terminator) and flags;
  // returns its index.
  int Add(const LauncherFileEntry& entry);
  // The same with only alias (cut to 519 characters), the others empty
  // and false.
  int AddAlias(const char* alias);

  // The record of entry i (0 <= i < Count()).
  LauncherFileEntry operator[](int i) const;
  const char* Alias(int i) const { return texts_.data() + entries_[i].alias; }
  const char* FileName(int i) const { return texts_.data() + entries_[i].file_name; }
  const char* DestDir(int i) const { return texts_.data() + entries_[i].dest_dir; }
  bool Selected(int i) const { return entries_[i].selected; }
  bool OkIfMissing(int i) const { return entries_[i].ok_if_missing; }
  bool Executable(int i) const { return entries_[i].executable; }
  void SetSelected(int i, bool selected) { entries_[i].selected = selected; }

  // Walks the records in table order (each built as it is reached).
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = LauncherFileEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = LauncherFileEntry;
    const_iterator(const LauncherFileTable* table, int i) : table_(table), i_(i) {}
    LauncherFileEntry operator*() const { return (*table_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const LauncherFileTable* table_;
    int i_;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, Count()); }

 private:
  struct Packed {
    uint32_t alias;  // offsets of terminated texts in texts_
    uint32_t file_name;
    uint32_t dest_dir;
    bool selected;
    bool ok_if_missing;
    bool executable;
  };
  uint32_t AddText(const char* text);

  std::vector<Packed> entries_;
  std::vector<char> texts_;
};

#endif  // TOLVA_LAUNCHER_FILE_ENTRY_H
