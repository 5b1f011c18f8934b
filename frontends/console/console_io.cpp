// Terminal input and output of tolva-console; see console_io.h.
#include "console_io.h"

#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <utility>

namespace {

// Set when the user's locale reads no multibyte text (the "C" locale of a
// bare system or an empty chroot) and no UTF-8 locale could be had:
// texts are then read as UTF-8 by hand.
bool g_ownUtf8 = false;

bool localeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// Columns of code point c where no locale tells: combining marks take
// none, the wide East Asian ranges and emoji two, the rest one.
int fallbackWidth(uint32_t c) {
  if (c == 0) return 0;
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return 0;
  if ((c >= 0x300 && c <= 0x36f) || (c >= 0x200b && c <= 0x200f) || (c >= 0xfe00 && c <= 0xfe0f))
    return 0;
  if ((c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf && c != 0x303f) ||
      (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
      (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
      (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
      (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd))
    return 2;
  return 1;
}

// One UTF-8 sequence at the start of s: its length (0 when it is none).
size_t utf8Sequence(std::string_view s, uint32_t* code) {
  const unsigned char b = static_cast<unsigned char>(s[0]);
  size_t len = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : (b & 0xf8) == 0xf0 ? 4 : 0;
  if (len == 0 || len > s.size()) return 0;
  uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (size_t i = 1; i < len; ++i) {
    const unsigned char n = static_cast<unsigned char>(s[i]);
    if ((n & 0xc0) != 0x80) return 0;
    c = (c << 6) | (n & 0x3f);
  }
  *code = c;
  return len;
}

// The character at the start of s (not empty): its length in bytes and
// the columns it takes. A byte the locale cannot read is shown by the
// terminal as one replacement character.
size_t glyphAt(std::string_view s, int* columns) {
  if (g_ownUtf8) {
    uint32_t code = 0;
    size_t len = utf8Sequence(s, &code);
    if (len == 0) {
      *columns = 1;
      return 1;
    }
    *columns = fallbackWidth(code);
    return len;
  }
  std::mbstate_t state{};
  wchar_t wc = 0;
  const size_t len = std::mbrtowc(&wc, s.data(), s.size(), &state);
  if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) {
    // Not text in this locale: still never cut inside a UTF-8 sequence.
    uint32_t code = 0;
    const size_t seq = utf8Sequence(s, &code);
    *columns = seq > 1 ? fallbackWidth(code) : 1;
    return seq > 1 ? seq : 1;
  }
  if (len == 0) {
    *columns = 0;
    return 1;
  }
  const int w = wcwidth(wc);
  *columns = w < 0 ? (std::iswcntrl(static_cast<wint_t>(wc)) ? 0 : 1) : w;
  return len;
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

void wrapParagraph(std::string_view para, int width, std::vector<std::string>* out) {
  if (para.empty()) {
    out->emplace_back();
    return;
  }
  while (!para.empty()) {
    // Walk the characters until the next one would pass the width,
    // remembering the last blank that leaves a non-empty line.
    size_t pos = 0, blank = std::string_view::npos;
    int columns = 0;
    while (pos < para.size()) {
      int w = 0;
      const size_t len = glyphAt(para.substr(pos), &w);
      if (columns + w > width && pos > 0) break;
      if (para[pos] == ' ' && pos > 0) blank = pos;
      columns += w;
      pos += len;
    }
    if (pos >= para.size()) {
      out->emplace_back(para);
      return;
    }
    size_t cut = pos;
    // Break at the blank unless the text breaks at a blank anyway.
    if (para[pos] != ' ' && blank != std::string_view::npos) cut = blank;
    std::string_view line = para.substr(0, cut);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out->emplace_back(line);
    para.remove_prefix(cut);
    while (!para.empty() && para.front() == ' ') para.remove_prefix(1);
  }
}

}  // namespace

void UseTerminalLocale() {
  const char* got = std::setlocale(LC_CTYPE, "");
  g_ownUtf8 = false;
  if (got != nullptr && localeIsUtf8()) return;
  // No locale, or the plain "C" one: UTF-8, the encoding of templates,
  // is the better guess than one column per byte.
  if (got == nullptr || std::strcmp(got, "C") == 0 || std::strcmp(got, "POSIX") == 0) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && localeIsUtf8()) return;
    std::setlocale(LC_CTYPE, "C");
    g_ownUtf8 = true;
  }
}

int DisplayWidth(std::string_view text) {
  int columns = 0;
  while (!text.empty()) {
    int w = 0;
    text.remove_prefix(glyphAt(text, &w));
    columns += w;
  }
  return columns;
}

std::string CutToWidth(std::string_view text, int width) {
  size_t pos = 0;
  int columns = 0;
  while (pos < text.size()) {
    int w = 0;
    const size_t len = glyphAt(text.substr(pos), &w);
    if (columns + w > width) break;
    columns += w;
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

std::string TailWithinWidth(std::string_view text, int width) {
  // The characters from the start, then the shortest tail that fits.
  std::vector<std::pair<size_t, int>> glyphs;
  for (size_t pos = 0; pos < text.size();) {
    int w = 0;
    const size_t len = glyphAt(text.substr(pos), &w);
    glyphs.emplace_back(pos, w);
    pos += len;
  }
  int columns = 0;
  size_t start = text.size();
  for (size_t i = glyphs.size(); i-- > 0;) {
    if (columns + glyphs[i].second > width) break;
    columns += glyphs[i].second;
    start = glyphs[i].first;
  }
  return std::string(text.substr(start));
}

std::vector<std::string> WrapText(std::string_view text, int width) {
  const int w = width < 1 ? 1 : width;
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
    if (rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
    rest.remove_prefix(next);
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
  std::FILE* out = stdout;
  // Output sent to a file or a pipe while the user types on a terminal:
  // the pages and prompts still belong on that terminal. The stream lives
  // as long as the program.
  if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) != 1) {
    static std::FILE* const terminal = std::fopen("/dev/tty", "we");
    if (terminal != nullptr) out = terminal;
  }
  const int outFd = fileno(out);
  bool tty = isatty(STDIN_FILENO) == 1 && isatty(outFd) == 1;
  int width = envInt("COLUMNS", 80);
  int height = envInt("LINES", 24);
  struct winsize ws {};
  if (isatty(outFd) == 1 && ioctl(outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    width = ws.ws_col;
    if (ws.ws_row > 0) height = ws.ws_row;
  }
  return ConsoleIO(stdin, out, tty, width, height);
}

bool ConsoleIO::StandardStreamsReachATerminal() {
  return isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1;
}

void ConsoleIO::SetInterruptCheck(std::function<bool()> pending, int wakeFd) {
  pending_ = std::move(pending);
  wakeFd_ = wakeFd;
}

int ConsoleIO::nextByte(char* c) {
  const int fd = pending_ ? fileno(in_) : -1;
  if (fd < 0) {
    int got = std::fgetc(in_);
    if (got == EOF) return std::ferror(in_) ? -1 : 0;
    *c = static_cast<char>(got);
    return 1;
  }
  while (bufPos_ >= buffered_.size()) {
    if (pending_()) return -2;
    if (eof_) return 0;
    // Wait for input or for the wake-up, so that a signal arriving just
    // before the wait is not missed until the user types.
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (wakeFd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
      char drain[64];
      while (read(wakeFd_, drain, sizeof drain) > 0) {
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    if (n == 0) {
      eof_ = true;
      return 0;
    }
    buffered_.assign(buf, static_cast<size_t>(n));
    bufPos_ = 0;
  }
  *c = buffered_[bufPos_++];
  return 1;
}

bool ConsoleIO::ReadLine(std::string* line) {
  line->clear();
  interrupted_ = false;
  if (closed_ || in_ == nullptr) {
    closed_ = true;
    return false;
  }
  std::fflush(out_);
  if (pending_ && pending_()) {
    interrupted_ = true;
    return false;
  }
  char c = '\0';
  int got;
  bool any = false;
  while ((got = nextByte(&c)) == 1) {
    any = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  if (got == -2) {
    // What was typed so far is dropped: the interrupt answers the prompt.
    line->clear();
    interrupted_ = true;
    return false;
  }
  if (got != 1 && (!any || got == -1)) {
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
    int filled = percent * barWidth / 100;
    line = "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(barWidth - filled), '-') + "] ";
  }
  char pct[8];
  std::snprintf(pct, sizeof(pct), "%3d%%", percent);
  line += pct;
  if (!current.empty()) {
    line += "  ";
    const int used = static_cast<int>(line.size());  // the bar is ASCII
    const int room = width > used + 1 ? width - used - 1 : 0;
    if (DisplayWidth(current) > room) {
      // Keep the end of a long path: the file name is what changes.
      if (room > 3) {
        line += "...";
        line += TailWithinWidth(current, room - 3);
      }
    } else {
      line += current;
    }
  }
  return CutToWidth(line, width);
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
