// TUtils::FindData: the sorted list of paths matching a file-name pattern,
// as the system's glob returns them, with '~' expanded and a '/' appended
// to every directory.
#ifndef TOLVA_FIND_DATA_H
#define TOLVA_FIND_DATA_H

#include <glob.h>

namespace TUtils {

class FindData {
 public:
  FindData();
  explicit FindData(const char* pattern);
  ~FindData();
  FindData(const FindData&) = delete;
  FindData& operator=(const FindData&) = delete;

  // Replaces the result by the matches of pattern (none for a null
  // pattern or no match). Returns the number of matches.
  int search(const char* pattern);

  int size() const;
  bool empty() const { return size() == 0; }
  // The path with that index; null outside 0..size()-1. Valid until the
  // next search or the object's end.
  const char* operator[](int index) const;

 private:
  glob_t glob_;
  bool have_result_ = false;
};

}  // namespace TUtils

#endif  // TOLVA_FIND_DATA_H
