// LinuxInstaller's shortcuts: a shortcut is a symbolic link or a small
// executable bash script (a launcher of an installed program, or a web link
// opened in a browser). The text returned for the action log names what was
// made, so that the uninstall removes exactly that path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "LinuxInstaller.h"
#include "ShellUtils.h"
#include "file_system.h"
#include "path_utils.h"
#include "shortcuts.h"
#include "tutils_string.h"

namespace {

constexpr char kScriptHead[] = "#!/bin/bash\n";
constexpr char kFileComment[] = "\n# This is a shortcut, created by the Quarn Installer.\n\n";
constexpr char kUrlComment[] = "\n# This is a www shortcut, created by the Quarn Installer.\n\n";
constexpr int kBrowserBufferSize = 100;

// Text for the inside of a double-quoted shell word: nothing in it can end
// the quotes or start a command. extra_dollar also keeps "$" literal.
std::string escapeInQuotes(std::string_view text, bool extra_dollar) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '`' || (extra_dollar && c == '$')) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Writes the whole script to a file that must not exist yet; on any
// failure nothing stays at the path.
bool writeNewScript(TUtils::FileSystem& fs, const char* path, const std::string& bytes,
                    std::string* error) {
  int fd = fs.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0775);
  if (fd < 0) {
    *error = std::string("cannot create ") + path + ": " + std::strerror(errno);
    return false;
  }
  const char* step = nullptr;
  if (TUtils::WriteAll(fs, fd, bytes.data(), bytes.size()) != 0) {
    step = "cannot write ";
  } else if (fs.Fchmod(fd, 0775) != 0) {
    // The umask must not take the group and other execute bits away.
    step = "cannot chmod ";
  }
  if (step != nullptr) *error = std::string(step) + path + ": " + std::strerror(errno);
  if (fs.Close(fd) != 0 && step == nullptr) {
    step = "cannot close ";
    *error = std::string(step) + path + ": " + std::strerror(errno);
  }
  if (step == nullptr) return true;
  fs.Unlink(path);
  errno = 0;
  return false;
}

void setRecord(char* out, int outSize, const char* kind, const char* path) {
  if (out != nullptr && outSize > 0) tutils_sprintf_n(out, outSize, "%s%c%s\n", kind, 9, path);
}

}  // namespace

bool IsShortcutScript(TUtils::FileSystem& fs, const char* path) {
  struct stat st;
  if (fs.Lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = fs.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return false;
  const std::string file_head = std::string(kScriptHead) + kFileComment;
  const std::string url_head = std::string(kScriptHead) + kUrlComment;
  char buf[128];
  size_t got = 0;
  while (got < url_head.size()) {
    ssize_t n = fs.Read(fd, buf + got, url_head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  fs.Close(fd);
  const std::string_view head(buf, got);
  return head.substr(0, file_head.size()) == file_head || head == url_head;
}

std::string ShortcutCommandTarget(const char* target) {
  const std::string t(target != nullptr ? target : "");
  const bool quoted = t.size() >= 2 && t.front() == '"' && t.back() == '"';
  if (quoted) return (t[1] != '/' ? "./" : "") + t;
  const bool relative = t.empty() || t[0] != '/';
  const std::string escaped = TUtils::escapeCharacter(t.c_str(), '"', '\\').c_str();
  const std::string rooted = (relative ? "./" : "") + escaped;
  if (escaped.find(' ') != std::string::npos) return "\"" + rooted + "\"";
  return rooted;
}

std::string ShortcutScript(const char* target, const char* arguments, const char* startPath) {
  std::string script = kScriptHead;
  script += kFileComment;
  script += "cd \"" + escapeInQuotes(startPath != nullptr ? startPath : "", false) + "\"\n";
  script += ShortcutCommandTarget(target);
  script += " ";
  script += arguments != nullptr ? arguments : "";
  script += "\n";
  return script;
}

std::string WebLinkScript(const char* browser, const char* url) {
  std::string script = kScriptHead;
  script += kUrlComment;
  script += std::string(browser != nullptr ? browser : "") + " \"" +
            escapeInQuotes(url != nullptr ? url : "", true) + "\"\n";
  return script;
}

bool LinuxInstaller::createShortcut(ShortcutType type, const char* path, const char* target,
                                    const char*, const char* arguments, const char* startPath,
                                    char* out, int outSize, InstallerUI*) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  if (static_cast<int>(type) < 0 || static_cast<int>(type) > SHORTCUT_UNINSTALL) return false;
  if (path == nullptr || path[0] == '\0') return false;
  if (target == nullptr) target = "";

  // Whatever already stands at the path belongs to someone else: it is
  // left as it is and not recorded, so the uninstall never deletes it.
  TUtils::FileSystem& fs = GetFileSystem();
  struct stat st;
  if (fs.Lstat(path, &st) == 0) {
    logLine("WARNING: Shortcut %s already exists and was left unchanged", path);
    return true;
  }

  std::string error;
  if (type == 0 || type == SHORTCUT_SYMLINK) {
    if (fs.Symlink(target, path) != 0) {
      if (errno == EEXIST) {
        logLine("WARNING: Shortcut %s already exists and was left unchanged", path);
        return true;
      }
      logLine("ERROR: Creating symbolic link %s -> %s: %s", path, target, std::strerror(errno));
      return false;
    }
    setRecord(out, outSize, "SYMLINK", path);
    return true;
  }

  std::string script;
  if (type == SHORTCUT_URL) {
    char browser[kBrowserBufferSize];
    browser[0] = '\0';
    if (!get_useable_www_browser(browser, sizeof(browser))) {
      logLine("ERROR: Creating web link %s: no web browser found", path);
      return false;
    }
    script = WebLinkScript(browser, target);
  } else {
    script = ShortcutScript(target, arguments, startPath);
  }
  if (!writeNewScript(fs, path, script, &error)) {
    if (errno == EEXIST) {
      logLine("WARNING: Shortcut %s already exists and was left unchanged", path);
      return true;
    }
    logLine("ERROR: Creating shortcut: %s", error.c_str());
    return false;
  }
  setRecord(out, outSize, "SHORTCUT", path);
  return true;
}

bool LinuxInstaller::undoShortcut(const char* entry, InstallerUI*) {
  if (entry == nullptr) return false;
  const bool link = std::strncmp(entry, "SYMLINK", 7) == 0;
  if (!link && std::strncmp(entry, "SHORTCUT", 8) != 0) return false;
  const char* tab = std::strchr(entry, '\t');
  if (tab == nullptr || tab[1] == '\0') return false;
  const char* path = tab + 1;
  // A shortcut the user deleted already is not a failure. What stands at
  // the path now is removed only when it is what createShortcut makes, so
  // a damaged log (a path cut short) cannot take a user's file with it.
  TUtils::FileSystem& fs = GetFileSystem();
  struct stat st;
  if (fs.Lstat(path, &st) != 0) return true;
  // An empty file is a script whose run died before its one write.
  const bool cut = !link && S_ISREG(st.st_mode) && st.st_size == 0;
  if (link ? S_ISLNK(st.st_mode) : cut || IsShortcutScript(fs, path)) {
    fs.Unlink(path);
  } else {
    logLine("WARNING: %s is not the %s the installation made; left in place", path,
            link ? "symbolic link" : "shortcut script");
  }
  return true;
}
