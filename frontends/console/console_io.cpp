// Terminal input and output of tolva-console; see console_io.h.
#include "console_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Length of a prefix of s of at most n bytes that does not end inside a
// UTF-8 sequence (continuation bytes are 10xxxxxx).
size_t utf8Cut(std::string_view s, size_t n) {
  // Returning here also keeps s[cut] below within bounds.
  if (n >= s.size()) return s.size();
  // s[cut] is the first byte left out. If it is a continuation byte, the cut lies inside a letter
  // and moves back to its lead byte: for two two-byte letters and n = 3 it becomes 2.
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  // A cut of 0 would remove nothing in wrapParagraph and keep its loop running forever, so n is
  // returned instead.
  return cut == 0 ? n : cut;
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // The whole value must be a number from 1 to 10000: "80x" falls back, and so does an overflowing
  // one, for which strtol returns a limit of long.
  if (*end != '\0' || n < 1 || n > 10000) return fallback;
  return static_cast<int>(n);
}

// Appends the lines of one paragraph to out. An empty paragraph gives one empty line, which keeps
// blank lines of the text visible.
void wrapParagraph(std::string_view para, size_t width, std::vector<std::string>* out) {
  if (para.empty()) {
    out->emplace_back();
    return;
  }
  while (!para.empty()) {
    if (para.size() <= width) {
      out->emplace_back(para);
      return;
    }
    // Break at the last blank that leaves a non-empty line.
    size_t cut = para.rfind(' ', width);
    // The search includes index width itself, so a word ending exactly at the width still fits.
    // "one two three four" at 9 breaks at index 7, then "three four" at 5. Without a usable blank
    // the word is cut: "abcdefghij" at 4 starts with "abcd".
    if (cut == std::string_view::npos || cut == 0) cut = utf8Cut(para, width);
    std::string_view line = para.substr(0, cut);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out->emplace_back(line);
    para.remove_prefix(cut);
    while (!para.empty() && para.front() == ' ') para.remove_prefix(1);
  }
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, int width) {
  const size_t w = static_cast<size_t>(width < 1 ? 1 : width);
  // Tabs would make the width unpredictable: each counts as one blank.
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\t', ' ');
  std::string_view rest(flat);
  std::vector<std::string> lines;
  for (;;) {
    size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      // A text that ends with a line break has no empty last paragraph.
      if (!rest.empty() || lines.empty()) wrapParagraph(rest, w, &lines);
      break;
    }
    wrapParagraph(rest.substr(0, end), w, &lines);
    size_t next = end + 1;
    // "\r\n" is one break; taken as two it would add an empty line after each paragraph.
    if (rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
    rest.remove_prefix(next);
    // Stopping here means "a\n" gives just "a", with no empty line after it.
    if (rest.empty()) break;
  }
  return lines;
}

// A height of at least 2 keeps the page size in Page, height_ - 1, from becoming 0, which it
// divides by.
ConsoleIO::ConsoleIO(std::FILE* in, std::FILE* out, bool tty, int width, int height)
    : in_(in), out_(out), tty_(tty), width_(width < 1 ? 1 : width),
      height_(height < 2 ? 2 : height) {}

ConsoleIO ConsoleIO::ForStandardStreams() {
  bool tty = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
  int width = envInt("COLUMNS", 80);
  int height = envInt("LINES", 24);
  struct winsize ws {};
  // The size depends on the output alone, so with piped input the text still wraps to the real
  // terminal width. A reported row count of 0 keeps the height from LINES or the default.
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    width = ws.ws_col;
    if (ws.ws_row > 0) height = ws.ws_row;
  }
  return ConsoleIO(stdin, stdout, tty, width, height);
}

bool ConsoleIO::ReadLine(std::string* line) {
  line->clear();
  if (closed_ || in_ == nullptr) {
    closed_ = true;
    return false;
  }
  // A prompt without a line end may still sit in the buffer; it has to appear before the read
  // blocks.
  std::fflush(out_);
  int c;
  bool any = false;
  while ((c = std::fgetc(in_)) != EOF) {
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  // A last line without a line end still counts as an answer, and only the next call reports the
  // end. A read error closes the input even after some characters have arrived.
  if (c == EOF && (!any || std::ferror(in_))) {
    closed_ = true;
    return false;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

void ConsoleIO::PrintLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
}

void ConsoleIO::Print(std::string_view text, int indent) {
  int w = width_ - indent;
  // With fewer than 10 columns left the indent is given up: width 12 and indent 4 would leave 8,
  // so the text uses all 12.
  if (w < 10) {
    indent = 0;
    w = width_;
  }
  std::string pad(static_cast<size_t>(indent), ' ');
  for (const auto& l : WrapText(text, w)) PrintLine(l.empty() ? l : pad + l);
}

bool ConsoleIO::Page(const std::vector<std::string>& lines) {
  // One row stays free for the "More" prompt: height 10 shows 9 lines per page.
  const size_t screen = static_cast<size_t>(height_ - 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    PrintLine(lines[i]);
    bool more = i + 1 < lines.size();
    if (tty_ && more && (i + 1) % screen == 0) {
      std::fprintf(out_, "-- More (%zu%%): Enter for the next page, q to skip --",
                   (i + 1) * 100 / lines.size());
      std::string answer;
      if (!ReadLine(&answer)) return false;
      if (answer == "q" || answer == "Q") return true;
    }
  }
  return true;
}

void ConsoleIO::Flush() { std::fflush(out_); }

std::string ProgressLine::Render(int percent, std::string_view current, int width) {
  percent = std::clamp(percent, 0, 100);
  const int barWidth = width >= 60 ? 20 : (width >= 30 ? 10 : 0);
  std::string line;
  if (barWidth > 0) {
    // Division rounds down, so the bar is full only at 100: 99 percent of 20 cells fills 19.
    int filled = percent * barWidth / 100;
    line = "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(barWidth - filled), '-') + "] ";
  }
  char pct[8];
  std::snprintf(pct, sizeof(pct), "%3d%%", percent);
  line += pct;
  if (!current.empty()) {
    line += "  ";
    // Room left for the path, with one column spare. At width 40 and 100 percent the text so far
    // takes 19 columns, which leaves 20.
    size_t room = width > static_cast<int>(line.size()) + 1
                      ? static_cast<size_t>(width) - line.size() - 1
                      : 0;
    if (current.size() > room) {
      // Keep the end of a long path: the file name is what changes.
      if (room > 3) {
        line += "...";
        line += current.substr(current.size() - (room - 3));
      }
    } else {
      line += current;
    }
  }
  if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
  return line;
}

void ProgressLine::Start() {
  active_ = true;
  drawn_ = false;
  percent_ = 0;
  // Below step 0, so that the first 0% line is printed too.
  lastStep_ = -1;
  current_.clear();
}

void ProgressLine::SetPercent(int percent) {
  if (!active_) return;
  percent_ = std::clamp(percent, 0, 100);
  draw(false);
}

void ProgressLine::SetCurrent(const char* text) {
  if (!active_) return;
  current_ = text != nullptr ? text : "";
  // Without a terminal the new name is only stored and appears with the next percentage line;
  // drawing here could not add a line anyway.
  if (io_.IsTTY()) draw(false);
}

void ProgressLine::draw(bool force) {
  if (io_.IsTTY()) {
    // "\r" returns to the first column and "\033[K" erases what a longer previous line left
    // behind. One column less than the width keeps the cursor from wrapping to the next row, where
    // "\r" could not return to this line.
    std::fprintf(io_.Out(), "\r%s\033[K",
                 Render(percent_, current_, io_.Width() - 1).c_str());
    drawn_ = true;
    io_.Flush();
    return;
  }
  int step = percent_ / 5;
  // Steps that repeat or fall back print nothing: 40 to 44 percent are all step 8 and give one
  // line.
  if (!force && step <= lastStep_) return;
  lastStep_ = step;
  io_.PrintLine(Render(percent_, current_, io_.Width()));
  drawn_ = true;
}

void ProgressLine::End() {
  if (!active_) return;
  // Only the line redrawn in place still lacks its line end; PrintLine has already written it in
  // the other mode.
  if (io_.IsTTY() && drawn_) std::fputc('\n', io_.Out());
  active_ = false;
  io_.Flush();
}
