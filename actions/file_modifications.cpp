// File modifications: the ModifyFiles sections of the template, one
// modification (lines added after an anchor), and its undo. The file is
// read and rewritten under a lock beside it and replaced by a rename, so
// that it is never left cut or mixed, and left untouched on any failure.
#include "file_modifications.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "Installer.h"
#include "atomic_file.h"
#include "log_ahead.h"
#include "log_collector.h"
#include "path_utils.h"
#include "template_text.h"
#include "tutils_string.h"

// ---- reading lines and counts ----

bool LineReader::nextLine(std::string& line) {
  if (rest_.empty()) return false;
  size_t lf = rest_.find('\n');
  // A last line without a line feed still counts: "a\nb" gives a and b, while "a\n" gives only a.
  // A carriage return stays part of the line.
  if (lf == std::string_view::npos) {
    line.assign(rest_.data(), rest_.size());
    rest_ = std::string_view();
  } else {
    line.assign(rest_.data(), lf);
    rest_.remove_prefix(lf + 1);
  }
  return true;
}

// Takes a decimal count and drops the rest of its line: "2 lines\nfoo" gives 2 and leaves "foo".
// Blank lines before the count are skipped. On failure neither value nor the reading position
// changes.
bool LineReader::readCount(int& value) {
  size_t pos = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (pos < rest_.size() && space(rest_[pos])) ++pos;
  bool negative = false;
  if (pos < rest_.size() && (rest_[pos] == '-' || rest_[pos] == '+')) {
    negative = rest_[pos] == '-';
    ++pos;
  }
  const size_t digits_start = pos;
  long long n = 0;
  while (pos < rest_.size() && rest_[pos] >= '0' && rest_[pos] <= '9') {
    n = n * 10 + (rest_[pos] - '0');
    // Checked at each digit, so n cannot overflow however long the number is. One more than
    // INT_MAX is let through because it is valid after a minus sign.
    if (n > static_cast<long long>(INT_MAX) + 1) return false;
    ++pos;
  }
  if (pos == digits_start) return false;
  if (negative) n = -n;
  // Refuses 2147483648 without a minus sign, which the check inside the loop let pass.
  if (n > INT_MAX || n < INT_MIN) return false;
  value = static_cast<int>(n);
  // The rest of the count's line is not part of any block.
  size_t lf = rest_.find('\n', pos);
  rest_ = lf == std::string_view::npos ? std::string_view() : rest_.substr(lf + 1);
  return true;
}

// Replaces the content with the next n lines. Zero succeeds with an empty array; if the input ends
// early, the lines read so far stay and the result is false.
bool LineArray::read(LineReader& in, int n) {
  free();
  if (n < 0) return false;
  // No room is reserved up front: a count says nothing about what the file
  // really holds.
  std::string line;
  for (int i = 0; i < n; ++i) {
    if (!in.nextLine(line)) return false;
    lines_.push_back(line);
  }
  return true;
}

bool LineArray::readLine(LineReader& in, int index) {
  // Overwrites a line that exists already and never lengthens the array.
  if (index < 0 || index >= count()) return false;
  return in.nextLine(lines_[static_cast<size_t>(index)]);
}

void LineArray::printAll(std::string& out) const {
  for (const auto& l : lines_) {
    out += l;
    out.push_back('\n');
  }
}

bool LineArray::matchesAt(const std::vector<std::string>& other, size_t at) const {
  // The first test keeps the unsigned subtraction from wrapping. An array with no lines matches at
  // every position up to the end, so callers have to handle that case.
  if (at > other.size() || other.size() - at < lines_.size()) return false;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (other[at + i] != lines_[i]) return false;
  return true;
}

// ---- the description ----

ModificationFileInfoAddAfter::ModificationFileInfoAddAfter(const char* path) {
  if (path == nullptr) {
    error_ = "no description file";
    return;
  }
  // Only loads the bytes; they are parsed in read, and a failure here shows in opened_ and error_.
  opened_ = InstallerFileUtils::ReadRegularFile(path, &bytes_, &error_);
}

ModificationFileInfoAddAfter ModificationFileInfoAddAfter::FromBytes(std::string bytes) {
  ModificationFileInfoAddAfter info;
  info.bytes_ = std::move(bytes);
  // Marked as opened so that read accepts bytes that never came from a file.
  info.opened_ = true;
  return info;
}

bool ModificationFileInfoAddAfter::read() {
  if (!opened_) return false;
  // One reader serves both blocks, so the second count is looked for right behind the last anchor
  // line. "1\nA\n2\nX\nY\n" means: after A, add X and Y.
  LineReader in(bytes_);
  int a = 0;
  int b = 0;
  if (!in.readCount(a) || !anchorLines.read(in, a)) {
    error_ = "anchor count or lines missing";
    return false;
  }
  // Zero lines to add are accepted here, as is an empty anchor; readDescription refuses the
  // latter.
  if (!in.readCount(b) || !addedLines.read(in, b)) {
    error_ = "count or lines to add missing";
    return false;
  }
  return true;
}

// ---- the file ----

ModifiedFile::ModifiedFile(const char* path) : path_(path != nullptr ? path : "") {}
ModifiedFile::~ModifiedFile() = default;

bool ModifiedFile::open() {
  struct stat st;
  // Checked before the lock, whose file would otherwise appear beside a
  // file that does not exist.
  if (path_.empty() || stat(path_.c_str(), &st) != 0) {
    error_ = "cannot open " + path_ + ": " + std::strerror(path_.empty() ? ENOENT : errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = "cannot modify " + path_ + ": not a regular file";
    return false;
  }
  // Taken before the file is read and kept in the member, so that the commit works on the same
  // content that was read, with the lock still held.
  lock_ = std::make_unique<InstallerFileUtils::FileLock>(path_);
  if (!lock_->ok()) {
    error_ = lock_->error();
    return false;
  }
  std::string bytes;
  if (!InstallerFileUtils::ReadRegularFile(path_, &bytes, &error_)) return false;
  lines_ = SplitFileLines(bytes);
  return true;
}

// Needs a successful open first, since that is what takes the lock. The content replaces the whole
// file.
bool ModifiedFile::commit(const std::string& content) {
  return InstallerFileUtils::ReplaceFileContents(path_, content, 0644, &error_);
}

std::vector<std::string> SplitFileLines(std::string_view bytes) {
  std::vector<std::string> lines;
  LineReader in(bytes);
  std::string line;
  while (in.nextLine(line)) lines.push_back(line);
  return lines;
}

// Copies the file and puts the added lines behind every place where the anchor matches. Only the
// original lines are scanned, so added text that contains the anchor does not trigger again.
// Matches do not overlap: anchor A, A with added X turns A, A, A, B into A, A, X, A, B.
std::string AddLinesAfterAnchor(const std::vector<std::string>& file, const LineArray& anchor,
                                const LineArray& added) {
  std::string out;
  const size_t a = static_cast<size_t>(anchor.count());
  size_t i = 0;
  while (i < file.size()) {
    // An empty anchor would match everywhere without moving i, and the loop would never end.
    if (a > 0 && anchor.matchesAt(file, i)) {
      anchor.printAll(out);
      added.printAll(out);
      i += a;
    } else {
      out += file[i++];
      // Every line gets a line feed, so a file whose last line had none comes out with one.
      out.push_back('\n');
    }
  }
  return out;
}

// The reverse of AddLinesAfterAnchor: the anchor stays, and the added lines go only where they
// follow it completely and unchanged. With anchor A and added X, the file A, X, B becomes A, B,
// while A, Y, B stays as it is.
std::string RemoveLinesAfterAnchor(const std::vector<std::string>& file, const LineArray& anchor,
                                   const LineArray& added) {
  std::string out;
  const size_t a = static_cast<size_t>(anchor.count());
  const size_t b = static_cast<size_t>(added.count());
  size_t i = 0;
  while (i < file.size()) {
    if (a > 0 && anchor.matchesAt(file, i)) {
      anchor.printAll(out);
      i += a;
      // Lines that no longer match (changed or removed by hand) are
      // scanned like any others, so a following anchor still counts.
      if (added.matchesAt(file, i)) i += b;
    } else {
      out += file[i++];
      out.push_back('\n');
    }
  }
  return out;
}

// ---- engine operations ----

namespace {

constexpr int kPathSize = 512;
// Holds the action word, two TABs and two paths of up to 511 bytes: 8 + 2 + 1022 = 1032, plus the
// zero byte.
constexpr int kRecordSize = 4096;
constexpr int kMessageSize = 520;

// Reads the description; an empty anchor is refused, since it names no
// place to add anything.
bool readDescription(ModificationFileInfoAddAfter& info, const char* path, std::string* error) {
  // The order matters: read is tried only on a description that was loaded, and in both cases info
  // holds the reason for the failure.
  if (!info.opened() || !info.read()) {
    *error = std::string("description ") + (path != nullptr ? path : "") + ": " + info.error();
    return false;
  }
  if (info.anchorLines.count() == 0) {
    *error = std::string("description ") + path + ": the anchor has no lines";
    return false;
  }
  return true;
}

}  // namespace

bool Installer::doModifyFile(const char* path, const char* descriptionPath,
                             ModifyFileAction action, char* out, int outSize, InstallerUI* ui) {
  // Any other action counts as done: nothing is changed, logged or shown, and out is not filled.
  if (action != MODIFY_ADDAFTER) return true;
  std::string error;
  bool ok = false;
  ModificationFileInfoAddAfter info(descriptionPath);
  if (path != nullptr && readDescription(info, descriptionPath, &error)) {
    // Lives until the end of this block, which keeps the lock from the reading through the commit.
    ModifiedFile file(path);
    if (!file.open() ||
        !file.commit(AddLinesAfterAnchor(file.lines(), info.anchorLines, info.addedLines))) {
      error = file.error();
    } else {
      ok = true;
      // Filled only after the commit, so a record stands for a change that is on disk. The 9 is a
      // TAB, the separator undoModifyFile splits at.
      if (out != nullptr && outSize > 0)
        tutils_sprintf_n(out, outSize, "ADDAFTER%c%s%c%s", 9, path, 9, descriptionPath);
    }
  }
  if (!ok) logLine("ERROR: Modifying %s: %s", path != nullptr ? path : "", error.c_str());
  if (ui != nullptr) {
    char message[kMessageSize];
    tutils_sprintf_n(message, sizeof(message), "%sModifying %s", ok ? "" : "FAILED : ",
                     path != nullptr ? path : "");
    ui->StartDecompress();
    if (!ok && errorLog != nullptr) errorLog->AddEntry(message);
    ui->EndDecompress(message, false);
  }
  return ok;
}

// Splits the record in place: TABs in entry become zero bytes and the fields point into it, so the
// caller's text is changed. A run of TABs counts as one, so an empty field cannot be expressed.
bool Installer::undoModifyFile(char* entry, InstallerUI* ui) {
  if (entry == nullptr) return false;
  // Fields are separated by runs of TABs.
  char* fields[3] = {nullptr, nullptr, nullptr};
  char* p = entry;
  for (int f = 0; f < 3 && *p != '\0'; ++f) {
    fields[f] = p;
    p = std::strchr(p, '\t');
    if (p == nullptr) break;
    *p++ = '\0';
    while (*p == '\t') ++p;
  }
  // A record of another kind gives false without a log line or a message.
  if (fields[0] == nullptr || !TemplateText::EqualsNoCase(fields[0], "ADDAFTER")) return false;
  const char* path = fields[1];
  const char* description = fields[2];

  std::string error;
  bool ok = false;
  ModificationFileInfoAddAfter info(description);
  if (path == nullptr || description == nullptr) {
    error = "incomplete entry";
  } else if (readDescription(info, description, &error)) {
    ModifiedFile file(path);
    // The record holds only the path of the description, so the undo removes what that file says
    // now; it has to be unchanged since the modification was made.
    if (!file.open() ||
        !file.commit(RemoveLinesAfterAnchor(file.lines(), info.anchorLines, info.addedLines))) {
      error = file.error();
    } else {
      ok = true;
    }
  }
  if (!ok) {
    logLine("ERROR: Undoing modifications to %s: %s", path != nullptr ? path : "",
            error.c_str());
  }
  if (ui != nullptr) {
    char message[kMessageSize];
    tutils_sprintf_n(message, sizeof(message), "%sUndoing modifications to %s",
                     ok ? "" : "FAILED : ", path != nullptr ? path : "");
    ui->StartDecompress();
    if (!ok && errorLog != nullptr) errorLog->AddEntry(message);
    ui->EndDecompress(message, false);
  }
  return ok;
}

int Installer::ModifyFiles(PConsole& log, InstallerUI* ui) {
  int result = 0;
  TemplateText::ForEachElement(xml, "ModifyFiles", [&](int section) {
    const char* condition = xml.ParVal(section, "Condition");
    if (condition != nullptr && EvalCondition(condition) == 0) return;
    PList<int> children = TemplateText::Children(xml, section);
    for (int i = 0; i < children.Count(); ++i) {
      const int node = children[i];
      if (!TemplateText::EqualsNoCase(TemplateText::Name(xml, node), "File")) continue;
      const char* path_attr = xml.ParVal(node, "Path");
      const char* command = xml.ParVal(node, "Command");
      const char* text = TemplateText::Text(xml, node);
      if (path_attr == nullptr || command == nullptr || text == nullptr) continue;
      if (!TemplateText::EqualsNoCase(command, "AddAfter")) continue;
      char path[kPathSize];
      char description[kPathSize];
      ExpandString(path_attr, path, sizeof(path));
      TUtils::removeDoubleSlashes(path);
      ExpandString(text, description, sizeof(description));
      // The entry that undoes the change is durable before the file is
      // rewritten.
      LogAhead ahead(log, &log == &actionLog ? &actionLog : nullptr, GetFileSystem());
      if (!ahead.Write({std::string("MODIFYFILE\tADDAFTER\t") + path + "\t" + description})) {
        ahead.Settle({});
        logLine("ERROR: Could not write to the action log: %s", std::strerror(errno));
        result = 1;
        break;
      }
      char record[kRecordSize];
      record[0] = '\0';
      if (!doModifyFile(path, description, MODIFY_ADDAFTER, record, sizeof(record), ui)) {
        ahead.Settle({});
        result = 1;
        break;
      }
      ahead.Settle({std::string("MODIFYFILE\t") + record});
    }
    if (ui != nullptr) ui->EndDecompress(nullptr, true);
  });
  return result;
}
