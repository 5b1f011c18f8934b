// LogCollector: the error lines of a run, kept for the summary the
// front-end shows at the end. Each line is a fixed 520-byte entry (at most
// 519 characters), so a long message is cut, never rejected.
#ifndef TOLVA_LOG_COLLECTOR_H
#define TOLVA_LOG_COLLECTOR_H

#include "table.h"

class InstallerUI;

class LogCollector {
 public:
  static constexpr int kEntrySize = 520;
  // Every this many lines the front-end is asked to repaint its list.
  static constexpr int kRefreshEvery = 32;

  struct Entry {
    char text[kEntrySize];
  };

  // Appends a copy of text cut to 519 characters; null is ignored.
  void AddEntry(const char* text);
  int GetCount() const { return entries_.Count(); }
  // The entry's text; null for an index outside 0..GetCount()-1.
  const char* GetEntry(int index) const;
  void Clear() { entries_.Clear(); }

  // Hands the lines to the front-end's message list: the title first when
  // given (no repaint), then every entry (a repaint at entries 0, 32, 64,
  // ...), then a final repaint-only call. Does nothing without a ui.
  void OutputLogCollection(InstallerUI* ui, const char* title) const;

 private:
  TUtils::Table<Entry, 100> entries_;
};

#endif  // TOLVA_LOG_COLLECTOR_H
