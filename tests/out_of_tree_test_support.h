// What the tests that build a front-end outside the tree share: running a
// shell command and reading its output, installing the SDK from this build
// tree into a temporary prefix, compiling a front-end from
// tests/engine_frontend/ against the installed headers and archive alone,
// and packing a template with the build's tolva-pack.
//
// A front-end built this way is not instrumented, so it cannot link the
// engine of a sanitizer build; those builds skip the tests (kSanitizedBuild).
// The target defines TOLVA_BUILD_ROOT (and TOLVA_SANITIZED_BUILD in a
// sanitizer build): tolva_sdk_test() in tests/CMakeLists.txt does that.
#ifndef TOLVA_OUT_OF_TREE_TEST_SUPPORT_H
#define TOLVA_OUT_OF_TREE_TEST_SUPPORT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace out_of_tree {

#ifdef TOLVA_SANITIZED_BUILD
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
constexpr const char kSanitizedSkip[] =
    "an uninstrumented front-end cannot link a sanitized engine";

// Runs command through the shell with its standard error joined to its
// output; returns the wait status (-1 if the shell could not start) and, if
// output is given, stores everything the command printed there.
inline int runCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, got);
  const int status = pclose(p);
  if (output != nullptr) *output = text;
  return status;
}

// The complete lines of text, without their newlines; an unterminated
// last line is left out.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The path of a front-end's source in tests/engine_frontend/.
inline std::string frontendSource(const std::string& name) {
  return std::string(TOLVA_SOURCE_DIR "/tests/engine_frontend/") + name;
}

// Packs the template at template_path into package with the build's
// tolva-pack; the exit status, the tool's output in *output.
inline int packTemplate(const std::string& package, const std::string& template_path,
                        std::string* output) {
  return runCommand(std::string("'") + TOLVA_BIN_DIR + "/tolva-pack' -o '" + package +
                        "' --template '" + template_path + "'",
                    output);
}

// The SDK's files installed from this build tree below a prefix.
class InstalledSdk {
 public:
  // Installs into prefix (made if missing); status() and output() tell how
  // that went.
  explicit InstalledSdk(std::string prefix) : prefix_(std::move(prefix)) {
    status_ = runCommand(std::string("cmake --install '") + TOLVA_BUILD_ROOT + "' --prefix '" +
                             prefix_ + "' --component Unspecified",
                         &output_);
  }

  int status() const { return status_; }
  const std::string& output() const { return output_; }
  const std::string& prefix() const { return prefix_; }

  // prefix/dir/name, dir being one of the TOLVA_INSTALL_*DIR folders.
  std::string path(const char* dir, const std::string& name) const {
    return prefix_ + "/" + dir + "/" + name;
  }
  std::string includeDir() const { return path(TOLVA_INSTALL_INCLUDEDIR, "tolva"); }
  std::string engineArchive() const { return path(TOLVA_INSTALL_LIBDIR, "libtolva-engine.a"); }

  // Compiles the front-end source into exe with plain g++ against the
  // installed headers and archive only, warnings fatal unless
  // fatal_warnings is false. The compiler's exit status, its output in
  // *output.
  int buildFrontend(const std::string& source, const std::string& exe, std::string* output,
                    bool fatal_warnings = true) const {
    return runCommand(std::string("g++ -std=c++17 -Wall -Wextra") +
                          (fatal_warnings ? " -Werror" : "") + " -I'" + includeDir() + "' '" +
                          source + "' '" + engineArchive() + "' -lz -o '" + exe + "'",
                      output);
  }

 private:
  std::string prefix_;
  int status_ = -1;
  std::string output_;
};

}  // namespace out_of_tree

#endif  // TOLVA_OUT_OF_TREE_TEST_SUPPORT_H
