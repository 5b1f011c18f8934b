// Shell helpers of the platform layer: restarting with root rights,
// quoting and the browser probe. See ShellUtils.h.
#include "ShellUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "path_utils.h"
#include "tutils_string.h"

namespace {

const char* const kBrowsers[] = {"firefox", "mozilla", "netscape", "galeon", "konqueror",
                                 "opera",   "epiphany", "lynx",    "links"};

// Longest command text handed to a root-rights tool.
const size_t kMaxCommand = 4095;

// The text as one word for a POSIX shell: between single quotes, an
// embedded single quote written as '\''.
std::string ShellQuote(const char* text) {
  std::string out = "'";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\'') {
      out += "'\\''";
    } else {
      out += *p;
    }
  }
  out += '\'';
  return out;
}

// PATH split into its directories; empty when PATH is unset.
class PathDirs {
 public:
  PathDirs() { set_ = get_PATH(copy_, dirs_, count_); }
  ~PathDirs() {
    delete[] dirs_;
    delete[] copy_;
  }
  PathDirs(const PathDirs&) = delete;
  PathDirs& operator=(const PathDirs&) = delete;
  bool set() const { return set_; }
  // True when a file named name exists in one of the directories.
  bool Holds(const char* name) const {
    for (int i = 0; i < count_; ++i) {
      std::string path = dirs_[i];
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0) return true;
    }
    return false;
  }

 private:
  char* copy_ = nullptr;
  const char** dirs_ = nullptr;
  int count_ = 0;
  bool set_ = false;
};

bool ExecTool(const std::vector<const char*>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  // Whatever the front-end has buffered would be lost with the image.
  std::fflush(nullptr);
  execvp(argv[0], argv.data());
  return false;
}

}  // namespace

namespace ShellUtils {

bool WrapArgumentValue(const char* argument, char* buffer, int size, char quote) {
  if (buffer == nullptr || size < 1) return false;
  buffer[0] = '\0';
  if (argument == nullptr) return false;
  std::string out;
  const char* eq = std::strchr(argument, '=');
  if (eq == nullptr) {
    out = argument;
  } else {
    out.assign(argument, static_cast<size_t>(eq - argument) + 1);
    out += quote;
    for (const char* p = eq + 1; *p != '\0'; ++p) {
      if (quote == '\'' && *p == '\'') {
        out += "'\\''";
        continue;
      }
      if (quote == '"' && (*p == '"' || *p == '\\' || *p == '$' || *p == '`')) out += '\\';
      out += *p;
    }
    out += quote;
  }
  if (out.size() >= static_cast<size_t>(size)) return false;
  tutils_strcpy_n(buffer, out.c_str(), size);
  return true;
}

bool execSuperuserCmd(int argc, char** argv, bool graphical) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return false;
  char program[520];
  if (!getProcessFileName(program, sizeof(program)) || program[0] == '\0') return false;
  // Every argument is quoted whole: the text goes through su's shell, and
  // an argument must reach the program as it was given, whatever it holds.
  std::string text = ShellQuote(program);
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) return false;
    std::string word = ShellQuote(argv[i]);
    if (word.size() >= 512) return false;
    text += ' ';
    text += word;
  }
  if (text.size() > kMaxCommand) return false;

  if (graphical) {
    if (CommandExists("gksudo")) return ExecTool({"gksudo", "-k", text.c_str()});
    if (CommandExists("gksu")) return ExecTool({"gksu", "-S", "-k", text.c_str()});
    if (!isatty(STDIN_FILENO)) return false;
  }
  if (CommandExists("sudo")) {
    std::vector<const char*> args = {"sudo", "-E"};
    for (int i = 0; i < argc; ++i) {
      if (argv[i] == nullptr) return false;
      args.push_back(argv[i]);
    }
    return ExecTool(args);
  }
  return ExecTool({"su", "-m", "-c", text.c_str()});
}

}  // namespace ShellUtils

bool get_useable_www_browser(char* buffer, int size) {
  if (buffer != nullptr && size >= 1) buffer[0] = '\0';
  PathDirs path;
  if (!path.set()) return false;
  for (const char* browser : kBrowsers) {
    if (path.Holds(browser)) {
      if (buffer != nullptr && size >= 1) tutils_strcpy_n(buffer, browser, size);
      return true;
    }
  }
  return false;
}

bool tryOpenDocumentWx(const char*, bool) { return false; }
