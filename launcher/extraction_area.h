// The folder one launcher run extracts into, and the run's own record of
// what it put there. Every directory and file is made relative to an open
// descriptor of the folder, one component at a time and never through a
// symbolic link, so nothing an entry names can land outside the folder.
// Clean-up removes exactly what this record holds: the files this run
// created (when they are still the same files) and the directories this
// run created (never one that existed before, never one above the folder).
#ifndef TOLVA_LAUNCHER_EXTRACTION_AREA_H
#define TOLVA_LAUNCHER_EXTRACTION_AREA_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// True when dest may name a folder below the work folder: it is not
// absolute and none of its components ("/" or "\" separated) is "..".
// The empty text names the work folder itself.
bool isContainedDest(std::string_view dest);

// True when name may be an extracted file's name: not empty, not "." or
// "..", and free of "/".
bool isPlainFileName(std::string_view name);

class ExtractionArea {
 public:
  ExtractionArea() = default;
  ~ExtractionArea();
  ExtractionArea(const ExtractionArea&) = delete;
  ExtractionArea& operator=(const ExtractionArea&) = delete;

  // Opens root (trailing separators ignored), which must be a real
  // directory, not a symbolic link. protect names a file that must never
  // be replaced (the package itself); may be null. False with *error set
  // (operation, path and the system's error text) when root cannot be
  // opened.
  bool Open(const std::string& root, const char* protect, std::string* error);

  // Registers root itself as created by this run (a private folder made
  // with mkdtemp), under the given label; it is removed last.
  void AdoptRoot(const std::string& label);

  const std::string& Root() const { return root_; }

  // Creates the folders of dest below root, component by component,
  // without following symbolic links, and returns a descriptor of the
  // last one in *dir_fd (owned by the caller). The folders this call
  // created are recorded as one group under label; *created gets their
  // number. Returns 0; -1 with *error when a folder cannot be made or
  // opened (a component that is a file or a symbolic link included);
  // -2 when dest is not contained (see isContainedDest).
  int MakeDirs(std::string_view dest, const std::string& label, int* dir_fd, int* created,
               std::string* error);

  // Creates the file name inside dir_fd for writing (mode 0644) and
  // returns its descriptor, or -1 with *error. An existing regular file
  // there is replaced; a symbolic link, anything that is not a regular
  // file, and the protected file are refused and left alone. The new file
  // is recorded under path, so clean-up removes it.
  // order ranks the file for clean-up (files go in ascending order, ties
  // in creation order); by default files go in creation order.
  int CreateFile(int dir_fd, const char* name, const std::string& path, std::string* error,
                 long order = -1);

  // Creates name inside dir_fd as a symbolic link to target, with the
  // same rules for what may be replaced (a link this run made there
  // included), recorded under path like a file: clean-up removes the
  // link, never what it points to. 0, or -1 with *error.
  int CreateLink(int dir_fd, const char* name, const std::string& target, const std::string& path,
                 std::string* error, long order = -1);

  // Removes the recorded files, then the recorded directory groups in
  // reverse order of creation, each deepest level first, and forgets
  // them. file_done(path, ok) and dir_done(label, ok) report each result;
  // a file that is gone or is no longer the one this run created counts as
  // not removed (and is left alone).
  void RemoveAll(const std::function<void(const std::string&, bool)>& file_done,
                 const std::function<void(const std::string&, bool)>& dir_done);

  // Removes the recorded file at path, if it is still the one this run
  // created, and forgets it (a record that turned out not to inflate).
  void DiscardFile(const std::string& path);

  // Removes every recorded file silently and forgets them; folders stay
  // recorded.
  void DiscardFiles();

  // Number of folder groups recorded so far, and the silent removal of
  // the groups recorded after the first n (latest first), which are then
  // forgotten.
  size_t GroupCount() const { return groups_.size(); }
  void DiscardGroupsFrom(size_t n);

  // True when anything is recorded.
  bool HoldsAnything() const { return !files_.empty() || !groups_.empty(); }

 private:
  struct File {
    std::string path;  // empty once discarded
    dev_t dev;
    ino_t ino;
    long order;
    bool link;  // a symbolic link this run made, not a regular file
  };
  // Makes room for name: nothing there, a regular file, or a link this
  // run made under path are fine (the latter two are removed).
  bool ClearForNew(int dir_fd, const char* name, const std::string& path, std::string* error);
  void Record(const std::string& path, const struct stat& st, long order, bool link);
  struct Group {
    std::string label;
    std::vector<std::string> levels;  // in creation order, outermost first
  };

  int root_fd_ = -1;
  std::string root_;
  bool protect_known_ = false;
  dev_t protect_dev_ = 0;
  ino_t protect_ino_ = 0;
  std::vector<File> files_;
  std::unordered_map<std::string, size_t> file_index_;  // path -> files_ slot
  std::vector<Group> groups_;
};

#endif  // TOLVA_LAUNCHER_EXTRACTION_AREA_H
