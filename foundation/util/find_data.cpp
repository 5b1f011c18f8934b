// Pattern search over the file system through glob(3).
#include "find_data.h"

#include <cstring>

namespace TUtils {

FindData::FindData() { std::memset(&glob_, 0, sizeof glob_); }

FindData::FindData(const char* pattern) : FindData() { search(pattern); }

FindData::~FindData() {
  if (have_result_) globfree(&glob_);
}

int FindData::search(const char* pattern) {
  if (have_result_) {
    globfree(&glob_);
    have_result_ = false;
  }
  std::memset(&glob_, 0, sizeof glob_);
  if (pattern == nullptr) return 0;
  int rc = glob(pattern, GLOB_TILDE | GLOB_MARK, nullptr, &glob_);
  // glob may have allocated even when it reports no match.
  have_result_ = true;
  if (rc != 0) {
    globfree(&glob_);
    std::memset(&glob_, 0, sizeof glob_);
    have_result_ = false;
    return 0;
  }
  return size();
}

int FindData::size() const { return have_result_ ? static_cast<int>(glob_.gl_pathc) : 0; }

const char* FindData::operator[](int index) const {
  if (index < 0 || index >= size()) return nullptr;
  return glob_.gl_pathv[index];
}

}  // namespace TUtils
