// Command-line splitting for the programs the engine starts; see
// KonsoleCmdParser.h for the quoting rules.
#include "KonsoleCmdParser.h"

#include <utility>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

int KonsoleCmdParser::parse(const char* text) {
  commands_.clear();
  result_ = 0;
  if (text == nullptr) return 0;

  std::vector<Command> commands(1);
  std::string word;
  bool in_word = false;
  // Commands before the first one that holds something are dropped, so a
  // line that starts with ";" or blank segments still runs its first real
  // command.
  bool holds_something = false;
  int state = 0;
  auto end_word = [&]() {
    if (!in_word) return;
    commands.back().words.push_back(std::move(word));
    word.clear();
    in_word = false;
  };

  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (state & AFTER_BACKSLASH) {
      state &= ~AFTER_BACKSLASH;
      word += c;
      in_word = true;
      holds_something = true;
      continue;
    }
    if (c == '\\') {
      state |= AFTER_BACKSLASH;
      in_word = true;
      continue;
    }
    if (state & IN_DOUBLE_QUOTES) {
      if (c == '"') {
        state &= ~IN_DOUBLE_QUOTES;
      } else {
        word += c;
        if (!IsBlank(c)) holds_something = true;
      }
      continue;
    }
    if (state & IN_SINGLE_QUOTES) {
      if (c == '\'') {
        state &= ~IN_SINGLE_QUOTES;
      } else {
        word += c;
        if (!IsBlank(c)) holds_something = true;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      state |= c == '"' ? IN_DOUBLE_QUOTES : IN_SINGLE_QUOTES;
      in_word = true;
      continue;
    }
    if (c == ';') {
      end_word();
      if (holds_something) {
        commands.emplace_back();
      } else {
        commands.back().words.clear();
      }
      continue;
    }
    if (IsBlank(c)) {
      end_word();
      continue;
    }
    word += c;
    in_word = true;
    holds_something = true;
  }

  if (state != 0) {
    result_ = state;
    return state;
  }
  end_word();
  if (!holds_something) return 0;

  commands_ = std::move(commands);
  // The pointers are taken only now: the words no longer move.
  for (Command& command : commands_) {
    command.argv.reserve(command.words.size() + 1);
    for (std::string& w : command.words) command.argv.push_back(w.data());
    command.argv.push_back(nullptr);
  }
  return 0;
}

int KonsoleCmdParser::WordCount(int i) const {
  if (i < 0 || i >= CommandCount()) return 0;
  return static_cast<int>(commands_[static_cast<size_t>(i)].words.size());
}

char* const* KonsoleCmdParser::Words(int i) const {
  if (i < 0 || i >= CommandCount()) return nullptr;
  return commands_[static_cast<size_t>(i)].argv.data();
}
