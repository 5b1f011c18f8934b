// The environment journal and the shell start-up blocks it maintains.
#include "vars_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "SystemPaths.h"
#include "atomic_file.h"
#include "tutils_string.h"

namespace {

constexpr std::string_view kBeginMarker = "### BEGIN QUARN";
constexpr std::string_view kEndMarker = "### END QUARN";
const char* const kBlockLines[] = {
    "### BEGIN QUARN\n",
    "### These lines are inserted by Tolva installer\n",
    "### Please do not modify anything between BEGIN QUARN and END QUARN\n",
    "\n",
    "### END QUARN\n",
};
constexpr const char kBackupSuffix[] = ".quarn-backup";

// Cuts content into lines that each end in LF; a last line without one
// gets it. Lines keep every other byte (CR, NUL) and any length.
std::vector<std::string> splitLines(std::string_view content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t lf = content.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(content.substr(start));
      lines.back().push_back('\n');
      break;
    }
    lines.emplace_back(content.substr(start, lf - start + 1));
    start = lf + 1;
  }
  return lines;
}

// A marker line is the marker text alone; a CR before the LF is accepted
// so that a file converted to CR LF line ends does not gain a second block
// at every rewrite.
bool isMarker(const std::string& line, std::string_view marker) {
  std::string_view l(line);
  if (l.size() < marker.size() + 1 || l.compare(0, marker.size(), marker) != 0) return false;
  std::string_view rest = l.substr(marker.size());
  return rest == "\n" || rest == "\r\n";
}

// The value as it goes between the double quotes of a generated line. One
// enclosing pair of quotes is dropped; quotes, backslashes and backquotes
// can never end the quotes early or start a command ("$" stays, so that
// references such as $HOME keep working); line breaks become blanks, since
// a generated line must stay one line.
std::string quotedValue(const char* raw, ScriptType type) {
  std::string_view v(raw);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    if (c == '\n' || c == '\r') {
      out.push_back(' ');
    } else if (type == SCRIPT_CSH && (c == '"' || c == '`' || c == '\\')) {
      // csh has no escape inside double quotes: close them, escape the
      // character outside, and open them again.
      out += "\"\\";
      out.push_back(c);
      out.push_back('"');
    } else if (type == SCRIPT_SH && (c == '"' || c == '\\' || c == '`')) {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The variable name of a line inside the block, when it starts with the
// prefix: the text up to the separator (empty view when none).
std::string_view lineVariable(const std::string& line, std::string_view prefix, char separator) {
  std::string_view l(line);
  if (l.size() < prefix.size() || l.compare(0, prefix.size(), prefix) != 0) return {};
  l.remove_prefix(prefix.size());
  size_t cut = l.find(separator);
  if (cut == std::string_view::npos) return {};
  return l.substr(0, cut);
}

}  // namespace

VarsJournal::VarsJournal() {
  const SystemPaths& paths = SystemPaths::Current();
  profileSh_ = paths.ProfileSh();
  profileCsh_ = paths.ProfileCsh();
  profile_ = paths.Profile();
  // Reached as every rewrite reaches it: a link planted there by another
  // user is neither followed nor taken for the script.
  InstallerFileUtils::LocatedFile script;
  if (!InstallerFileUtils::LocateFile(profileSh_, &script, nullptr)) {
    // Refused, it still is the file to write: the rewrite then fails and
    // says why, rather than the lines going quietly to another file.
    if (errno == EPERM) profileDMode_ = 1;
    return;
  }
  // Made now or already there. Front-ends start before any run lock is
  // taken: one that finds the script missing and then sees another make
  // it must take it all the same, or its lines would go to /etc/profile,
  // where no later uninstall looks for them.
  int fd = ::openat(script.dirFd(), script.name().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    profileDMode_ = 1;
    ::close(fd);
    return;
  }
  struct stat st;
  if (errno == EEXIST ||
      fstatat(script.dirFd(), script.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    profileDMode_ = 1;
  }
}

void VarsJournal::add_variable(const VarInfo& record, char* out, int outSize) {
  records_.Add(record);
  dirty_ = true;
  if (out == nullptr || outSize < 1) return;
  if (record.action == kRemove) {
    tutils_strcpy_n(out, "NOP", outSize);
  } else {
    tutils_sprintf_n(out, outSize, "ADDVAR %s", record.name.c_str());
  }
}

int VarsJournal::uninstall_variable(const char* text) {
  if (text == nullptr) return 0;
  if (std::strncmp(text, "NOP", 3) == 0) return 1;
  if (std::strncmp(text, "ADDVAR", 6) != 0) return 0;
  dirty_ = true;
  // "ADDVAR" and one blank, then the name; a text cut before the name
  // records nothing to remove.
  std::string_view name = std::strlen(text) > 7 ? std::string_view(text + 7) : std::string_view();
  size_t end = name.find_first_of("=\n");
  if (end != std::string_view::npos) name = name.substr(0, end);
  if (name.empty()) return 1;
  VarInfo removal;
  removal.action = kRemove;
  removal.name = TUtils::CharString(name.data(), static_cast<int>(name.size()));
  records_.Add(removal);
  return 1;
}

bool VarsJournal::do_work(const char*) {
  if (!dirty_) return true;
  bool ok;
  if (profileDMode_ != 0) {
    ok = do_work_one_file(profileSh_.c_str(), "export ", SCRIPT_SH);
    if (ok) ok = do_work_one_file(profileCsh_.c_str(), "setenv ", SCRIPT_CSH);
  } else {
    ok = do_work_one_file(profile_.c_str(), "export ", SCRIPT_SH);
  }
  dirty_ = false;
  return ok;
}

bool VarsJournal::do_work_one_file(const char* file, const char* prefix, ScriptType type) {
  if (file == nullptr || prefix == nullptr) return false;
  const std::string path(file);
  InstallerFileUtils::FileLock lock(path);
  if (!lock.ok()) {
    lastError_ = lock.error();
    return false;
  }
  std::string content;
  std::string error;
  bool missing = false;
  struct stat original;
  if (!InstallerFileUtils::ReadRegularFile(path, &content, &error, &missing, &original)) {
    if (!missing) {
      lastError_ = error;
      return false;
    }
    content.clear();
  }
  const std::string rewritten = RewriteContent(content, prefix, type);
  // Nothing to change, or nothing to write into a file that is not there.
  if (rewritten == content && (!missing || rewritten.empty())) return true;

  // The profile.d scripts are the installer's own: once nothing is left in
  // them they go, as they were before the first installation, and so does
  // their backup, which holds nothing but the installer's own lines.
  if (rewritten.empty() && (path == profileSh_ || path == profileCsh_)) {
    InstallerFileUtils::LocatedFile script;
    if (!InstallerFileUtils::LocateFile(path, &script, &lastError_)) return false;
    if (::unlinkat(script.dirFd(), script.name().c_str(), 0) != 0 && errno != ENOENT) {
      lastError_ = "cannot remove " + path + ": " + std::strerror(errno);
      return false;
    }
    ::unlinkat(script.dirFd(), (script.name() + kBackupSuffix).c_str(), 0);
    return true;
  }
  // The backup is a convenience for the administrator; a rewrite does not
  // depend on it.
  if (!missing) {
    std::string backup = content;
    if (!backup.empty() && backup.back() != '\n') backup.push_back('\n');
    // With the original's mode and owner: a profile only root may read
    // must not reappear readable by all.
    InstallerFileUtils::ReplaceFileContents(path + kBackupSuffix, backup, 0644, nullptr, &original);
  }
  if (!InstallerFileUtils::ReplaceFileContents(path, rewritten, 0644, &error)) {
    lastError_ = error;
    return false;
  }
  return true;
}

bool VarsJournal::IsShellName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!alpha && !(c >= '0' && c <= '9' && p != name)) return false;
  }
  return true;
}

void VarsJournal::insert_quarn_block(std::vector<std::string>& lines) {
  for (const char* line : kBlockLines) lines.emplace_back(line);
}

std::string VarsJournal::GeneratedLine(const VarInfo& record, const char* prefix,
                                       ScriptType type) {
  const std::string value = quotedValue(record.value.c_str(), type);
  const std::string name(record.name.c_str());
  std::string quoted;
  switch (record.action) {
    case kAppend:
      quoted = "${" + name + "}:" + value;
      break;
    case kPrepend:
      quoted = value + ":${" + name + "}";
      break;
    default:
      quoted = value;
      break;
  }
  return std::string(prefix) + name + (type == SCRIPT_CSH ? " " : "=") + "\"" + quoted + "\"\n";
}

std::string VarsJournal::RewriteContent(std::string_view content, const char* prefix,
                                        ScriptType type) const {
  const std::string_view pre(prefix != nullptr ? prefix : "");
  const char separator = type == SCRIPT_CSH ? ' ' : '=';
  std::vector<std::string> lines = splitLines(content);

  // The block: the last BEGIN line and the last END line after it. An END
  // that only comes before the last BEGIN does not close it.
  long begin = -1;
  long end = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (isMarker(lines[i], kBeginMarker)) begin = static_cast<long>(i);
  }
  if (begin >= 0) {
    for (size_t i = static_cast<size_t>(begin) + 1; i < lines.size(); ++i)
      if (isMarker(lines[i], kEndMarker)) end = static_cast<long>(i);
  }
  if (begin < 0 || end < 0) {
    begin = static_cast<long>(lines.size());
    insert_quarn_block(lines);
    end = static_cast<long>(lines.size()) - 1;
  }

  // A write that a later removal of the same name undoes (an installation
  // reverted or uninstalled in this process) leaves no line.
  const int count = records_.Count();
  std::vector<bool> undone(static_cast<size_t>(count), false);
  std::unordered_set<std::string> removed;
  for (int i = count - 1; i >= 0; --i) {
    std::string name(records_[i].name.c_str());
    if (records_[i].action == kRemove) {
      removed.insert(std::move(name));
    } else {
      undone[static_cast<size_t>(i)] = removed.count(name) != 0;
    }
  }

  // Removals first.
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (long i = 0; i < static_cast<long>(lines.size()); ++i) {
    std::string& line = lines[static_cast<size_t>(i)];
    if (i > begin && i < end) {
      std::string_view name = lineVariable(line, pre, separator);
      if (!name.empty() && removed.count(std::string(name)) != 0) continue;
    }
    if (i == end) end = static_cast<long>(kept.size());
    kept.push_back(std::move(line));
  }
  lines.swap(kept);

  // Then writes, in record order; the first line of a name is its line.
  std::unordered_map<std::string, long> line_of;
  for (long i = begin + 1; i < end; ++i) {
    std::string_view name = lineVariable(lines[static_cast<size_t>(i)], pre, separator);
    if (!name.empty()) line_of.emplace(std::string(name), i);
  }
  std::vector<std::string> added;
  for (int i = 0; i < count; ++i) {
    const VarInfo& record = records_[i];
    if (record.action < 0 || record.action > kPrepend) continue;
    if (undone[static_cast<size_t>(i)] || !IsShellName(record.name.c_str())) continue;
    const std::string name(record.name.c_str());
    std::string line = GeneratedLine(record, prefix != nullptr ? prefix : "", type);
    auto found = line_of.find(name);
    if (found != line_of.end()) {
      if (found->second >= 0) {
        lines[static_cast<size_t>(found->second)] = std::move(line);
      } else {
        added[static_cast<size_t>(-found->second - 1)] = std::move(line);
      }
    } else {
      // New lines go before END, in the order their names first came.
      added.push_back(std::move(line));
      line_of.emplace(name, -static_cast<long>(added.size()));
    }
  }
  const long added_count = static_cast<long>(added.size());
  lines.insert(lines.begin() + end, std::make_move_iterator(added.begin()),
               std::make_move_iterator(added.end()));
  end += added_count;

  // A block left with nothing but its own header goes, so that undoing
  // every change gives the file its bytes from before.
  bool only_header = end - begin == 4;
  for (long i = 1; only_header && i < 4; ++i)
    only_header = lines[static_cast<size_t>(begin + i)] == kBlockLines[i];
  if (only_header) lines.erase(lines.begin() + begin, lines.begin() + end + 1);

  std::string out;
  size_t total = 0;
  for (const auto& l : lines) total += l.size();
  out.reserve(total);
  for (const auto& l : lines) out += l;
  return out;
}
