// The action log's bytes: entry writers, line readers, and the engine's
// variables block (writing it, rewriting it in place after the
// post-install programs, and reading it back).
#include "action_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Installer.h"
#include "file_utils.h"
#include "pconsole.h"
#include "tutils_string.h"

namespace ActionLog {

namespace {

// Writes and reads the tab-separated lines of the action log, and moves the engine's variables in
// and out of it. The small functions work on one line each: ReadLine fetches it, TrimRight drops
// its line end, and the parsers cut it into fields. On top of them, WriteVars emits a count line
// followed by one line per variable, and the two log readers depend on that order, as the count
// tells them how many lines to take. UpdateVars replaces just that block in a finished log and
// copies the rest unchanged. The same exclusion filter feeds both the count and the lines, which
// keeps the two in agreement.
bool isTrimmable(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Tab belongs to this set, so skipping it also steps over the separators between keyword, name and
// value.
bool isScanfSpace(char c) { return isTrimmable(c); }

// Copies src into dst, cut to size - 1 bytes.
void copyField(std::string_view src, char* dst, int size) {
  // size must be at least 1, as the last byte is reserved for the terminator: a 64-byte buffer
  // takes at most 63 bytes of src. Longer input is cut without notice.
  size_t n = src.size() < static_cast<size_t>(size - 1) ? src.size() : static_cast<size_t>(size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

// The flags are reset whether or not the creation worked; the caller learns of a failure from the
// return code alone.
int Create(PFileConsole& console, const char* path) {
  int rc = console.Create(path, 0);
  console.flags = 0;
  return rc;
}

// The text goes in as an argument, not as the format, so a percent sign in a path is written as it
// is.
void WriteLine(PConsole& console, const char* text) { console.Dump("%s", text); }

void WriteEntry(PConsole& console, const char* keyword, const char* text) {
  console.Dump("%s%c%s", keyword, kTab, text != nullptr ? text : "");
}

void WriteKindEntry(PConsole& console, const char* keyword, const char* kind, const char* path) {
  console.Dump("%s%c%s%c%s", keyword, kTab, kind, kTab, path != nullptr ? path : "");
}

void WriteDirEntry(PConsole& console, int levels, const char* path) {
  console.Dump("%s%c%d%c%s", kDir, kTab, levels, kTab, path != nullptr ? path : "");
}

// Returns the line with its LF still attached. A last line without LF counts as a line, and false
// means that not one byte was left. Bytes beyond max_length are read and dropped, so the next call
// starts at the next line; a line cut this way also loses its LF.
bool ReadLine(std::FILE* file, std::string& line, size_t max_length) {
  line.clear();
  if (file == nullptr) return false;
  bool any = false;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (line.size() < max_length) line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return any;
}

// The result points into the caller's buffer and is valid only as long as that buffer is
// unchanged.
std::string_view TrimRight(std::string_view line) {
  while (!line.empty() && isTrimmable(line.back())) line.remove_suffix(1);
  return line;
}

// This is a prefix test, so the keyword FILE also matches a line starting with FILES. A line
// shorter than the keyword does not match.
bool IsKind(std::string_view line, std::string_view keyword) {
  return line.substr(0, keyword.size()) == keyword;
}

// Returns everything after the first run of tabs, later tabs included: "FILE\tCREATE\t/a\r\n"
// gives "CREATE\t/a". A line without a tab gives an empty text.
std::string_view EntryText(std::string_view line) {
  size_t tab = line.find(kTab);
  if (tab == std::string_view::npos) return std::string_view();
  std::string_view text = line.substr(tab);
  while (!text.empty() && text.front() == kTab) text.remove_prefix(1);
  return TrimRight(text);
}

// A run of tabs separates like a single one, so empty fields in the middle vanish. The last
// allowed field takes the whole rest: "a\t\tb\tc" with max_fields 2 gives "a" and "b\tc". Entries
// past the returned number are not touched.
int SplitFields(std::string_view text, std::string_view* fields, int max_fields) {
  int n = 0;
  while (!text.empty() && n < max_fields) {
    if (n == max_fields - 1) {
      fields[n++] = text;
      break;
    }
    size_t tab = text.find(kTab);
    fields[n++] = text.substr(0, tab);
    if (tab == std::string_view::npos) break;
    text.remove_prefix(tab);
    while (!text.empty() && text.front() == kTab) text.remove_prefix(1);
  }
  return n;
}

bool ParseCount(std::string_view line, int& count) {
  std::string_view key(kNumVars);
  if (!IsKind(line, key)) return false;
  line.remove_prefix(key.size());
  while (!line.empty() && isScanfSpace(line.front())) line.remove_prefix(1);
  // strtol needs a terminated text; a count is short.
  char digits[64];
  copyField(line, digits, sizeof(digits));
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the number system, so "010" reads as 8 and "0x10" as 16. Text
  // after the digits is ignored, and values outside the int range are clamped below. Negative
  // counts are accepted, so callers have to cope with them.
  long v = std::strtol(digits, &end, 0);
  if (end == digits) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  count = static_cast<int>(v);
  return true;
}

// name and value must have room for kNameSize and kValueSize bytes. Both are emptied first, but
// name may already be filled when the result is false, for instance when no value follows it. The
// value ends at the next tab, and whitespace in front of it is lost.
bool ParseVar(std::string_view line, char* name, char* value) {
  name[0] = '\0';
  value[0] = '\0';
  std::string_view key(kVar);
  if (!IsKind(line, key)) return false;
  line.remove_prefix(key.size());
  while (!line.empty() && isScanfSpace(line.front())) line.remove_prefix(1);
  size_t tab = line.find(kTab);
  std::string_view name_part = line.substr(0, tab);
  if (name_part.empty()) return false;
  copyField(name_part, name, kNameSize);
  if (tab == std::string_view::npos) return false;
  line.remove_prefix(tab);
  while (!line.empty() && isScanfSpace(line.front())) line.remove_prefix(1);
  std::string_view value_part = line.substr(0, line.find(kTab));
  if (value_part.empty()) return false;
  copyField(value_part, value, kValueSize);
  return true;
}

}  // namespace ActionLog

namespace {

using InstallerFileUtils::FileHandle;

// Reads lines until one mentions the variable count; false at the end of
// the file without one.
bool readToNumVarsLine(std::FILE* file, std::string& line) {
  // The count keyword is searched for anywhere in the line, whereas ParseCount accepts it only at
  // the start.
  while (ActionLog::ReadLine(file, line))
    if (line.find(ActionLog::kNumVars) != std::string::npos) return true;
  return false;
}

// The variables that go into the action log, in store order.
template <class Fn>
void forEachLoggedVar(const Installer& engine, Fn fn) {
  const TUtils::Table<VARINFO, 100>& vars = engine.Variables();
  const TUtils::Table<Installer::ExcludedVars, 100>& excluded = engine.GetExcludedVars();
  for (int i = 0; i < vars.Count(); ++i) {
    // A variable is left out when an exclusion entry has the lowest mask bit set and exactly the
    // same name; entries without that bit have no effect here.
    bool skip = false;
    for (int k = 0; k < excluded.Count() && !skip; ++k)
      skip = (excluded[k].mask & 1u) && std::strcmp(excluded[k].name.c_str(), vars[i].name) == 0;
    if (!skip) fn(vars[i]);
  }
}

}  // namespace

// The count has to stand before the lines it counts, so the variables are walked twice.
int Installer::WriteVars(PConsole& console) {
  int count = 0;
  forEachLoggedVar(*this, [&](const VARINFO&) { ++count; });
  console.Dump("%s%c%i", ActionLog::kNumVars, ActionLog::kTab, count);
  forEachLoggedVar(*this, [&](const VARINFO& v) {
    console.Dump("%s%c%s%c%s", ActionLog::kVar, ActionLog::kTab, v.name, ActionLog::kTab,
                 v.value);
  });
  return 0;
}

// Copies the log up to the count line, writes a new block, skips the old one and copies the
// remainder, then renames the result over the log. A GenericError on the way removes the temporary
// file and leaves the old log in place.
void Installer::UpdateVars() {
  char log_path[520];
  if (GetInstallLogFile(log_path, sizeof(log_path)) != 0)
    throw InstallerError("ERROR: Obtaining actionlog filename");
  FileHandle log(InstallerFileUtils::fopenRegular(log_path, "rb"));
  if (!log) throw InstallerError("ERROR: Opening action file");

  // The new log is written under a unique name beside the old one (same
  // folder, so the final rename stays on one file system): a fixed name
  // could be planted in advance as a link to any file the installer may
  // write.
  char temp_path[600];
  if (tutils_sprintf_n(temp_path, sizeof(temp_path), "%s.XXXXXX", log_path) < 0)
    throw InstallerError("ERROR: Creating temp file for new log");
  // mkstemp replaces the six X characters inside temp_path itself, so from here on the buffer
  // holds the real name that rename and unlink need.
  const int temp_fd = ::mkstemp(temp_path);
  if (temp_fd < 0) throw InstallerError("ERROR: Creating temp file for new log");
  struct stat old_stat;
  if (::fstat(::fileno(log.get()), &old_stat) == 0) {
    // The rewritten log keeps the permissions the old one had.
    // Best effort: a log that cannot take the old mode keeps mkstemp's 0600.
    ::fchmod(temp_fd, old_stat.st_mode & 07777);
  }
  // Once fdopen succeeds the stream owns the descriptor; until then it must be closed by hand, as
  // in the branch below.
  FileHandle temp(::fdopen(temp_fd, "wb"));
  if (!temp) {
    ::close(temp_fd);
    InstallerFileUtils::unlink(temp_path);
    throw InstallerError("ERROR: Creating temp file for new log");
  }

  try {
    std::string line;
    bool found = false;
    // npos lifts the length limit. With a limit, ReadLine would drop the end of a long line and
    // the copy would lose it.
    while (ActionLog::ReadLine(log.get(), line, std::string::npos)) {
      if (line.find(ActionLog::kNumVars) != std::string::npos) {
        found = true;
        break;
      }
      if (std::fwrite(line.data(), 1, line.size(), temp.get()) != line.size())
        throw InstallerError("ERROR: Writing temp file for new log");
    }
    if (!found) throw InstallerError("ERROR: No variables in action file");

    // Skip the old block; keep the first line after it for the copy.
    bool have_rest = false;
    while (ActionLog::ReadLine(log.get(), line, std::string::npos)) {
      // Finding the end of the old block means reading one line too many. That line is kept and
      // written before the chunked copy, which goes on from the stream position behind it.
      if (line.compare(0, 4, "VAR\t") != 0) {
        have_rest = true;
        break;
      }
    }

    int count = 0;
    forEachLoggedVar(*this, [&](const VARINFO&) { ++count; });
    bool ok = std::fprintf(temp.get(), "%s%c%i\r\n", ActionLog::kNumVars, ActionLog::kTab,
                           count) >= 0;
    forEachLoggedVar(*this, [&](const VARINFO& v) {
      if (std::fprintf(temp.get(), "%s%c%s%c%s\r\n", ActionLog::kVar, ActionLog::kTab, v.name,
                       ActionLog::kTab, v.value) < 0)
        ok = false;
    });
    if (have_rest) {
      ok = ok && std::fwrite(line.data(), 1, line.size(), temp.get()) == line.size();
      char chunk[4096];
      size_t got;
      while (ok && (got = std::fread(chunk, 1, sizeof(chunk), log.get())) > 0)
        ok = std::fwrite(chunk, 1, got, temp.get()) == got;
      // fread returns 0 at the end of the file and on an error alike. Without this check a failed
      // read would pass for the end and a shortened log would replace the full one.
      if (std::ferror(log.get())) ok = false;
    }
    if (!ok) throw InstallerError("ERROR: Writing temp file for new log");
    log.reset();
    // fclose flushes the last buffered bytes, so a full disk may show up only here, and it must
    // succeed before the rename. release comes first because fclose ends the stream even when it
    // fails, and the handle must not close it again.
    if (std::fclose(temp.release()) != 0)
      throw InstallerError("ERROR: Writing temp file for new log");
    // rename replaces the old log in one step: at every moment the log's
    // path holds either the old or the new complete file.
    if (InstallerFileUtils::rename(temp_path, log_path) != 0)
      throw InstallerError("ERROR: Replacing action file %s: %s", log_path, std::strerror(errno));
  } catch (const GenericError& e) {
    log.reset();
    temp.reset();
    InstallerFileUtils::unlink(temp_path);
    throw GenericError("%s", e.what());
  }
}

// Returns 0 when all counted lines were read and 1 when some were malformed; the good ones are set
// in either case. A missing count or an early end of the file throws, and variables set before
// that point stay set. The file remains open.
int Installer::initValuesFromLogFile(FILE* file) {
  if (file == nullptr) throw InstallerError("ERROR: Invalid file handle for reading values from log!");
  if (std::fseek(file, 0, SEEK_SET) != 0)
    throw InstallerError("ERROR: The file handle for reading values from log could not be reset!");
  std::clearerr(file);

  std::string line;
  if (!readToNumVarsLine(file, line))
    throw InstallerError("ERROR: No variable number found in the provided log file!");
  int count = 0;
  if (!ActionLog::ParseCount(line, count))
    throw InstallerError("ERROR: Error parsing the number of variables in log file!");
  if (count < 1) return 0;

  int errors = 0;
  char name[ActionLog::kNameSize];
  char value[ActionLog::kValueSize];
  // A malformed line uses up one of the counted lines, so the loop does not read past the block to
  // make up for it.
  for (int i = 0; i < count; ++i) {
    if (!ActionLog::ReadLine(file, line))
      throw InstallerError("ERROR: Encountered EOF before expected number of variables (%d)!",
                           count);
    std::string_view trimmed = ActionLog::TrimRight(line);
    if (ActionLog::ParseVar(trimmed, name, value)) {
      SetVar(name, value);
    } else {
      ++errors;
      std::string shown(trimmed);
      logLine("ERROR: Format error in variable format in log file (Read buff: %s)", shown.c_str());
    }
  }
  return errors > 0 ? 1 : 0;
}

// Looks up one variable without changing the engine's own. The first match wins and gives 1; a
// missing file, a missing count or an unknown name all give 0. With a null buf it just tells
// whether the variable exists.
int Installer::getLogFileVar(const char* logPath, const char* name, char* buf, int size) {
  if (logPath == nullptr || name == nullptr) return 0;
  FileHandle file(InstallerFileUtils::fopenRegular(logPath, "rt"));
  if (!file) return 0;
  std::string line;
  int count = 0;
  if (!readToNumVarsLine(file.get(), line) || !ActionLog::ParseCount(line, count)) return 0;
  char var_name[ActionLog::kNameSize];
  char value[ActionLog::kValueSize];
  // Unlike initValuesFromLogFile, a log that ends before the promised count is not an error here;
  // the search simply stops.
  for (int i = 0; i < count && ActionLog::ReadLine(file.get(), line); ++i) {
    if (!ActionLog::ParseVar(ActionLog::TrimRight(line), var_name, value)) continue;
    if (std::strcmp(var_name, name) == 0) {
      if (buf != nullptr && size > 0) tutils_strcpy_n(buf, value, size);
      return 1;
    }
  }
  return 0;
}
