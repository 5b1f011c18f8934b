// The installs registry: reading, adding and removing entries, finding an
// application's action log, and running its uninstall command.
#include "installs_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "SystemPaths.h"
#include "atomic_file.h"
#include "errors.h"
#include "path_utils.h"
#include "string_utils.h"
#include "tutils_string.h"

namespace {

const char kHeader[] =
    "# This file holds QuarnGroup Ltd. applications' installation info.\n"
    "# DO NOT EDIT IT! or you might not be able to uninstall our apps.\n\n";

// A command read from the registry is used with at most this many
// characters, as a 2048-byte line buffer would hold.
const size_t kMaxCommand = 2047;

std::string registryPath() { return SystemPaths::Current().InstallsRegistry(); }

constexpr std::string_view kSignerPrefix = "#signer:";

// The name a "#signer:KEY:NAME" comment is about, and its key; false for
// any other line.
bool parseSignerLine(std::string_view line, std::string_view* key, std::string_view* name) {
  if (line.substr(0, kSignerPrefix.size()) != kSignerPrefix) return false;
  line.remove_prefix(kSignerPrefix.size());
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  *key = line.substr(0, colon);
  *name = line.substr(colon + 1);
  return true;
}

// One registry line split by the reading rules.
struct RegistryLine {
  bool entry = false;  // not a comment, holds '='
  std::string_view key;
  std::string_view value;
};

RegistryLine parseLine(std::string_view line) {
  RegistryLine out;
  if (line.empty() || line[0] == '#') return out;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return out;
  out.entry = true;
  out.key = line.substr(0, eq);
  out.value = line.substr(eq + 1);
  return out;
}

// Calls fn(line) for every line of text, without its LF; a last line
// without LF counts too.
template <typename Fn>
void forEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      fn(text, false);
      return;
    }
    fn(text.substr(0, end), true);
    text.remove_prefix(end + 1);
  }
}

void copyView(char* dst, int size, std::string_view text) {
  if (dst == nullptr || size < 1) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

struct Found {
  bool any = false;
  bool hasRoot = false;
  bool hasCommand = false;
  std::string root;
  std::string command;
};

Found scan(const std::string& content, std::string_view name) {
  Found found;
  forEachLine(content, [&](std::string_view line, bool) {
    RegistryLine parsed = parseLine(line);
    if (!parsed.entry || parsed.key != name) return;
    found.any = true;
    if (!parsed.value.empty() && parsed.value[0] == '[') {
      std::string_view cmd = parsed.value.size() > 4 ? parsed.value.substr(4) : std::string_view();
      if (cmd.size() > kMaxCommand) cmd = cmd.substr(0, kMaxCommand);
      found.command.assign(cmd.data(), cmd.size());
      found.hasCommand = true;
    } else {
      found.root.assign(parsed.value.data(), parsed.value.size());
      found.hasRoot = true;
    }
  });
  return found;
}

bool hasLineBreak(const char* text) {
  return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// Creates every folder of path above its last component, mode 0755.
bool makeParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool readRegistry(const std::string& path, std::string* content, bool* missing) {
  return InstallerFileUtils::ReadRegularFile(path, content, nullptr, missing);
}

// Quotes text for a POSIX shell: inside single quotes every character is
// literal; a single quote is written as '\''.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

void printInvalid() {
  std::fputs("The uninstall command is invalid - I can't uninstall the program.\n", stdout);
  std::fflush(stdout);
}

// The first of the terminal programs found as a file in a PATH directory;
// empty when none. False when PATH is not set.
bool findTerminal(std::string* terminal) {
  char* copy = nullptr;
  const char** dirs = nullptr;
  int count = 0;
  if (!get_PATH(copy, dirs, count)) return false;
  static const char* const kTerminals[] = {"xterm", "konsole", "gnome-terminal"};
  terminal->clear();
  for (const char* candidate : kTerminals) {
    for (int i = 0; i < count && terminal->empty(); ++i) {
      std::string file = std::string(dirs[i]) + "/" + candidate;
      struct stat st;
      if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) *terminal = candidate;
    }
    if (!terminal->empty()) break;
  }
  delete[] dirs;
  delete[] copy;
  return true;
}

bool writeAll(int fd, const std::string& text) {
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

int runInTerminal(const std::string& directory, const std::string& commandLine) {
  std::string terminal;
  if (!findTerminal(&terminal)) return EXEC_UNINSTALL_NO_PATH;
  if (terminal.empty()) return EXEC_UNINSTALL_NO_TERMINAL;

  std::string script = SystemPaths::Current().TempFolder() + "/tolva_uninstall_XXXXXX";
  int fd = mkstemp(&script[0]);
  if (fd < 0) return EXEC_UNINSTALL_SCRIPT_WRITE;
  // The script removes itself first: a terminal that hands the command to
  // a server returns before the shell has opened it, so the caller cannot.
  std::string text = "#!/bin/sh\nrm -f " + shellQuote(script) + "\ncd " + shellQuote(directory) +
                     "\n" + commandLine + "\necho -n \"Press enter to exit...\"\nread dummy\n";
  bool written = writeAll(fd, text);
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(script.c_str());
    return EXEC_UNINSTALL_SCRIPT_WRITE;
  }
  if (chmod(script.c_str(), 0755) != 0) {
    unlink(script.c_str());
    return EXEC_UNINSTALL_SCRIPT_MODE;
  }
  std::string run;
  if (terminal == "gnome-terminal") {
    // The whole shell command is one argument of -e.
    run = terminal + " -e " + shellQuote("/bin/sh " + shellQuote(script));
  } else {
    run = terminal + " -e /bin/sh " + shellQuote(script);
  }
  int status = std::system(run.c_str());
  // xterm waits for its window; after it, or after any failure, the script
  // is done with or was never started.
  if (terminal == "xterm" || status != 0) unlink(script.c_str());
  return status;
}

}  // namespace

bool installations_install(const char* name, const char* root, const char* command,
                           const char* comment) {
  if (name == nullptr || name[0] == '\0' || name[0] == '#' || std::strchr(name, '=') != nullptr ||
      hasLineBreak(name) || hasLineBreak(root) || hasLineBreak(command) || hasLineBreak(comment)) {
    return false;
  }
  const std::string path = registryPath();
  if (!makeParentFolders(path)) return false;
  InstallerFileUtils::FileLock lock(path);
  if (!lock.ok()) return false;
  std::string content;
  bool missing = false;
  if (!readRegistry(path, &content, &missing)) {
    if (!missing) return false;
    content = kHeader;
  } else if (!content.empty() && content.back() != '\n') {
    // A last line without its LF would swallow the new root line.
    content += '\n';
  }
  if (comment != nullptr) {
    content += '#';
    content += comment;
    content += '\n';
  }
  content += name;
  content += '=';
  content += root != nullptr ? root : "";
  content += '\n';
  content += name;
  content += "=[UN]";
  content += command != nullptr ? command : "";
  content += '\n';
  return InstallerFileUtils::ReplaceFileContents(path, content, 0644, nullptr);
}

int installations_uninstall(const char* name) {
  if (name == nullptr) return 0;
  const std::string path = registryPath();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  InstallerFileUtils::FileLock lock(path);
  if (!lock.ok()) return 0;
  std::string content;
  if (!readRegistry(path, &content, nullptr)) return 0;
  std::string kept;
  kept.reserve(content.size());
  bool removed = false;
  const std::string_view wanted(name);
  forEachLine(content, [&](std::string_view line, bool hadLf) {
    RegistryLine parsed = parseLine(line);
    std::string_view signer, signed_name;
    if ((parsed.entry && parsed.key == wanted) ||
        (parseSignerLine(line, &signer, &signed_name) && signed_name == wanted)) {
      removed = true;
      return;
    }
    kept.append(line.data(), line.size());
    if (hadLf) kept += '\n';
  });
  // Nothing to remove: the file already holds what a rewrite would write.
  if (!removed) return 0;
  return InstallerFileUtils::ReplaceFileContents(path, kept, 0644, nullptr) ? 1 : 0;
}

bool installations_find_sized(const char* name, char* root, int rootSize, char* command,
                              int commandSize) {
  if (name == nullptr) return false;
  std::string content;
  if (!readRegistry(registryPath(), &content, nullptr)) return false;
  Found found = scan(content, name);
  if (found.hasRoot) copyView(root, rootSize, found.root);
  if (found.hasCommand) copyView(command, commandSize, found.command);
  return found.any;
}

std::string installations_signer_comment(const char* key, const char* name) {
  if (key == nullptr || name == nullptr || key[0] == '\0') return std::string();
  for (const char* p = key; *p != '\0'; ++p) {
    const bool base64 = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                        (*p >= '0' && *p <= '9') || *p == '+' || *p == '/' || *p == '=';
    if (!base64) return std::string();
  }
  return std::string(kSignerPrefix.substr(1)) + key + ":" + name;
}

bool installations_find_signer(const char* name, std::string* key) {
  if (name == nullptr || key == nullptr) return false;
  std::string content;
  if (!readRegistry(registryPath(), &content, nullptr)) return false;
  const std::string_view wanted(name);
  std::string_view pending;
  bool have_pending = false;
  key->clear();
  forEachLine(content, [&](std::string_view line, bool) {
    std::string_view signer, signed_name;
    if (parseSignerLine(line, &signer, &signed_name)) {
      have_pending = signed_name == wanted;
      pending = signer;
      return;
    }
    RegistryLine parsed = parseLine(line);
    // Each root line of the name starts a registration: signed when its
    // signer comment stands right before it.
    if (parsed.entry && parsed.key == wanted && (parsed.value.empty() || parsed.value[0] != '[')) {
      if (have_pending) {
        key->assign(pending.data(), pending.size());
      } else {
        key->clear();
      }
    }
    have_pending = false;
  });
  return !key->empty();
}

bool installations_find(const char* name, char* root, char* command) {
  return installations_find_sized(name, root, 512, command, 512);
}

bool installations_find_actionlog(const char* name, char* buffer, int size) {
  if (buffer == nullptr || size < 1) throw GenericError("ERROR: Invalid logfile parameter");
  std::string content;
  if (!readRegistry(registryPath(), &content, nullptr)) {
    throw GenericError("ERROR: Unable to open app installations collection file");
  }
  Found found = scan(content, name != nullptr ? name : "");
  if (!found.any) return false;
  const std::string& cmd = found.command;

  // The program: inside quotes (an escaped quote does not close them) or
  // up to the first blank.
  size_t programStart = 0;
  size_t programEnd;
  size_t rest;
  if (!cmd.empty() && cmd[0] == '"') {
    programStart = 1;
    programEnd = 1;
    while (programEnd < cmd.size() && !(cmd[programEnd] == '"' && cmd[programEnd - 1] != '\\')) {
      ++programEnd;
    }
    rest = programEnd < cmd.size() ? programEnd + 1 : cmd.size();
  } else {
    programEnd = cmd.find(' ');
    if (programEnd == std::string::npos) programEnd = cmd.size();
    rest = programEnd;
  }
  char program[520];
  copyView(program, sizeof(program), std::string_view(cmd).substr(programStart, programEnd - programStart));
  InstallerStringUtils::removeNeighbouringChars(program, '"', '\\', 1);

  size_t log = cmd.find("-log=", rest);
  if (log == std::string::npos) throw GenericError("ERROR: Missing log file arguement in installsfile.");
  size_t argStart = log + 5;
  if (argStart < cmd.size() && cmd[argStart] == '"') ++argStart;
  size_t argEnd = argStart;
  while (argEnd < cmd.size() && cmd[argEnd] != '\n' &&
         !(cmd[argEnd] == '"' && (argEnd == argStart || cmd[argEnd - 1] != '\\'))) {
    ++argEnd;
  }
  std::string arg = cmd.substr(argStart, argEnd - argStart);
  InstallerStringUtils::removeNeighbouringChars(&arg[0], '"', '\\', 1);
  arg.resize(std::strlen(arg.c_str()));

  if (!arg.empty() && arg[0] == '/') {
    if (arg.size() >= static_cast<size_t>(size)) return false;
    tutils_strcpy_n(buffer, arg.c_str(), size);
    return true;
  }
  const char* marker = std::strstr(program, "uninstall/");
  if (marker == nullptr) {
    throw GenericError("ERROR: Old format of uninstall string - no uninstall directory");
  }
  std::string resolved(program, static_cast<size_t>(marker - program) + std::strlen("uninstall/"));
  resolved += arg;
  if (resolved.size() > 519 || resolved.size() >= static_cast<size_t>(size)) return false;
  tutils_strcpy_n(buffer, resolved.c_str(), size);
  struct stat st;
  return stat(buffer, &st) == 0;
}

int exec_uninstall_cmd(char* command, bool inTerminal) {
  if (command == nullptr) {
    printInvalid();
    return EXEC_UNINSTALL_UNQUOTED;
  }
  char* program = command;
  char* end;
  if (command[0] == '"') {
    program = command + 1;
    end = program;
    while (*end != '\0' && !(*end == '"' && end[-1] != '\\')) ++end;
    if (*end == '\0') {
      printInvalid();
      return EXEC_UNINSTALL_UNQUOTED;
    }
    *end = ' ';
  } else {
    end = std::strchr(command, ' ');
    if (end == nullptr) {
      printInvalid();
      return EXEC_UNINSTALL_UNQUOTED;
    }
  }
  char* slash = end;
  while (slash > program && *slash != '/') --slash;
  if (slash <= program) {
    printInvalid();
    return EXEC_UNINSTALL_NO_DIRECTORY;
  }
  std::string directory(program, static_cast<size_t>(slash - program));
  std::string commandLine = std::string("./") + (slash + 1);

  if (chdir(directory.c_str()) != 0) {
    std::printf("Cannot go to the directory, containing uninstaller. This might\n");
    std::printf("Happen if you deleted it or have moved the product. Please, run\n");
    std::printf("The uninstaller manually with the following arguments:\n\n");
    std::printf("%s\n", commandLine.c_str());
    std::fflush(stdout);
    return EXEC_UNINSTALL_CHDIR_FAILED;
  }
  if (!inTerminal) return std::system(commandLine.c_str());
  return runInTerminal(directory, commandLine);
}
