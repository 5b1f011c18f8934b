// Test helper: a private temporary directory under TMPDIR (or /tmp), made
// with mkdtemp and removed with everything in it at the end.
#ifndef TOLVA_TEMP_ROOT_TEST_HELPER_H
#define TOLVA_TEMP_ROOT_TEST_HELPER_H

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class TempRoot {
 public:
  TempRoot() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tolva_util_XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~TempRoot() {
    if (!path_.empty()) nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes text to the file rel (its directory must exist).
  bool writeFile(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
    std::string p = *this / rel;
    FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && chmod(p.c_str(), mode) == 0;
  }
  bool makeDir(const std::string& rel) const { return mkdir((*this / rel).c_str(), 0755) == 0; }
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat((*this / rel).c_str(), &st) == 0;
  }

 private:
  static int RemoveOne(const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }
  std::string path_;
};

#endif  // TOLVA_TEMP_ROOT_TEST_HELPER_H
