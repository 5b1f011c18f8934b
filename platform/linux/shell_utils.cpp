// Shell helpers of the platform layer: restarting with root rights,
// quoting, the browser probe and the terminal start. See ShellUtils.h.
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

#include "SystemPaths.h"
#include "path_utils.h"
#include "tutils_string.h"

namespace {

const char* const kBrowsers[] = {"firefox", "mozilla", "netscape", "galeon", "konqueror",
                                 "opera",   "epiphany", "lynx",    "links"};
const char* const kTerminals[] = {"xterm", "konsole", "gnome-terminal"};

// Longest command text handed to a root-rights tool or a terminal.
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

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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

int runInTerminal(const char* directory, const char* commandLine) {
  if (directory == nullptr || commandLine == nullptr) return -1;
  if (std::strlen(directory) > kMaxCommand || std::strlen(commandLine) > kMaxCommand) return -2;
  PathDirs path;
  if (!path.set()) return -4;
  const char* terminal = nullptr;
  for (const char* t : kTerminals) {
    if (path.Holds(t)) {
      terminal = t;
      break;
    }
  }
  if (terminal == nullptr) return -5;

  // A unique name: a fixed script name in a shared folder could be planted
  // or swapped by another user between writing and running it.
  std::string script = SystemPaths::Current().TempFolder() + "/tolvarun_XXXXXX.sh";
  int fd = mkstemps(&script[0], 3);
  if (fd < 0) return -6;
  std::string body = "#!/bin/sh\n";
  body += "cd " + ShellQuote(directory) + "\n";
  body += commandLine;
  body += "\n";
  body += "echo -n \"Press enter to exit...\"\n";
  body += "read dummy\n";
  if (!WriteAll(fd, body)) {
    close(fd);
    unlink(script.c_str());
    return -6;
  }
  if (fchmod(fd, 0755) != 0) {
    close(fd);
    unlink(script.c_str());
    return -7;
  }
  if (close(fd) != 0) {
    unlink(script.c_str());
    return -6;
  }
  std::string run = "/bin/sh " + ShellQuote(script.c_str());
  std::string command = std::string(terminal) + " -e ";
  // gnome-terminal takes the program and its arguments as one text.
  command += std::strcmp(terminal, "gnome-terminal") == 0 ? ShellQuote(run.c_str()) : run;
  return std::system(command.c_str());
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
