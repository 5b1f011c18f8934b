// Fixtures shared by the engine's tests: a temporary root, packages built
// with the packaging code, a console that keeps its lines and a front-end
// that records every callback.
#ifndef TOLVA_ENGINE_TEST_SUPPORT_H
#define TOLVA_ENGINE_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "InstallerUI.h"
#include "file_utils.h"
#include "path_utils.h"
#include "payload_writer.h"
#include "pconsole.h"

namespace engine_test {

// A directory under TMPDIR, removed with everything in it at the end.
class TempRoot {
 public:
  TempRoot() {
    char base[520];
    getTempFolder(base, sizeof(base));
    std::string pattern = std::string(base) + "/engine_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempRoot() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    }
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out << text;
    return p;
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a package holding files (alias, content) at path; solid_blocks 0
// stores one zlib stream per file.
inline bool writePackage(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         int solid_blocks = 0) {
  PayloadWriter writer;
  for (const auto& f : files) {
    std::vector<unsigned char> bytes(f.second.begin(), f.second.end());
    if (!writer.AddFile(f.first, f.first + ".file", bytes)) return false;
  }
  auto payload = writer.Build(solid_blocks, 6, 1);
  if (!payload) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(payload->data()),
            static_cast<std::streamsize>(payload->size()));
  return static_cast<bool>(out);
}

// A console that keeps every line without its CR LF.
class LinesConsole : public PConsole {
 public:
  int Write(const char* text, int length) override {
    current_.append(text, static_cast<size_t>(length));
    size_t end;
    while ((end = current_.find("\r\n")) != std::string::npos) {
      lines.push_back(current_.substr(0, end));
      current_.erase(0, end + 2);
    }
    return 0;
  }
  std::vector<std::string> lines;
  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  std::string current_;
};

// A front-end that records its calls and runs a test's code inside
// StartUI.
class RecordingUI : public InstallerUI {
 public:
  explicit RecordingUI(int gui = 0) : gui_(gui) {}
  int StartUI() override {
    calls.push_back("StartUI");
    return onStart ? onStart() : 0;
  }
  void EndUI() override { calls.push_back("EndUI"); }
  int IsGUIInstaller() override {
    calls.push_back("IsGUIInstaller");
    return gui_;
  }
  int MessageBox(const char* text, int type) override {
    calls.push_back("MessageBox " + std::to_string(type) + " " + (text ? text : ""));
    return 0;
  }
  int ConfirmCancel() override {
    calls.push_back("ConfirmCancel");
    return confirm;
  }
  std::function<int()> onStart;
  std::vector<std::string> calls;
  int confirm = 1;

 private:
  int gui_;
};

}  // namespace engine_test

#endif  // TOLVA_ENGINE_TEST_SUPPORT_H
