// Condition expressions: variable references are expanded first, then the
// text is parsed as groups of clauses (',' = AND binds tighter than
// ';' = OR) over quoted strings, numbers and parenthesised expressions.
// Evaluation works on stack buffers only; every clause is evaluated.
#include <cstdint>
#include <cstring>

#include "Installer.h"

namespace {

// Turns condition text into a number, and works out which parts of a dialog mention a variable.
// EvalCondition passes the expanded text to expression, which calls compare_clause for each
// clause; that calls readOperand, which goes back into expression for a parenthesis. They share
// one cursor, pos, which moves forward as text is consumed, and pass -1 upward when an operand or
// operator cannot be read. DialogNeedsUpdate does not parse: it searches the stored condition
// texts for names.
void skipBlanks(const char* text, int& pos) {
  while (text[pos] == ' ' || text[pos] == '\t') ++pos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit, the terminating zero included, which is what ends
// the hex loop in readOperand.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An operand: its value, and whether it was a quoted string (whose text is
// then in buf).
int readOperand(const char* text, int& pos, char* buf, int size, bool& quoted) {
  quoted = false;
  skipBlanks(text, pos);
  char c = text[pos];
  if (c == '(') {
    ++pos;
    // A group yields its truth value, 0 or 1, or -1 on failure, not the number inside it: (5)==5
    // compares 1 with 5 and is false.
    int value = ConditionParser::expression(text, pos);
    if (text[pos] == ')') ++pos;
    return value;
  }
  if (c == '\'') {
    ++pos;
    int n = 0;
    while (text[pos] != '\0' && text[pos] != '\'') {
      // Characters that do not fit are dropped but still stepped over, so pos ends after the
      // closing quote however small buf is.
      if (n < size - 1) buf[n++] = text[pos];
      ++pos;
    }
    if (size > 0) buf[n] = '\0';
    if (text[pos] == '\'') ++pos;
    quoted = true;
    // A string counts as -2: not zero, so even '' alone is true, and against a number it compares
    // as -2, so 'abc'<1 holds.
    return -2;
  }
  if (c >= '1' && c <= '9') {
    // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined: 4294967297
    // becomes 1.
    uint32_t value = 0;
    while (isDigit(text[pos])) value = value * 10u + static_cast<uint32_t>(text[pos++] - '0');
    return static_cast<int32_t>(value);
  }
  if (c == '0') {
    ++pos;
    uint32_t value = 0;
    if (text[pos] == 'x' || text[pos] == 'X') {
      ++pos;
      int used = 0;
      for (int d; (d = hexValue(text[pos])) >= 0; ++pos) {
        // Eight digits fill the 32 bits; further ones are consumed without effect.
        if (used < 8) {
          value = (value << 4) | static_cast<uint32_t>(d);
          ++used;
        }
      }
    } else {
      // Octal by position, each digit at face value: 8 and 9 are taken too.
      while (isDigit(text[pos])) value = value * 8u + static_cast<uint32_t>(text[pos++] - '0');
    }
    return static_cast<int32_t>(value);
  }
  return -1;
}

}  // namespace

int ConditionParser::getString(const char* text, int& pos, char* buf, int size) {
  bool quoted = false;
  return readOperand(text, pos, buf, size, quoted);
}

int ConditionParser::compare_clause(const char* text, int& pos) {
  char left_text[1024];
  char right_text[1024];
  bool left_quoted = false;
  bool right_quoted = false;
  int left = readOperand(text, pos, left_text, sizeof(left_text), left_quoted);
  if (left == -1) return -1;
  skipBlanks(text, pos);
  enum { kEq, kNe, kLt, kLe, kGt, kGe } op;
  char c = text[pos];
  if (c == '<' || c == '>') {
    ++pos;
    bool or_equal = text[pos] == '=';
    if (or_equal) ++pos;
    op = c == '<' ? (or_equal ? kLe : kLt) : (or_equal ? kGe : kGt);
  } else if (c == '=' || c == '!') {
    if (text[pos + 1] != '=') return -1;
    pos += 2;
    op = c == '=' ? kEq : kNe;
  } else {
    // With no operator the operand itself is the result, and pos rests on the character that the
    // caller must judge, such as ',' or ')'.
    return left;
  }
  int right = readOperand(text, pos, right_text, sizeof(right_text), right_quoted);
  if (right == -1) return -1;
  int cmp;
  // The text buffers are filled just for quoted operands, so they may be read only when both flags
  // are set.
  if (left_quoted && right_quoted) {
    cmp = std::strcmp(left_text, right_text);
  } else {
    cmp = left < right ? -1 : (left > right ? 1 : 0);
  }
  switch (op) {
    case kEq: return cmp == 0;
    case kNe: return cmp != 0;
    case kLt: return cmp < 0;
    case kLe: return cmp <= 0;
    case kGt: return cmp > 0;
    case kGe: return cmp >= 0;
  }
  return -1;
}

// For 1,0;1 the first group ends at 0 and the second at 1, so the result is 1. A trailing ',' or
// ';' leaves the next clause without an operand and gives -1.
int ConditionParser::expression(const char* text, int& pos) {
  int result = 0;
  for (;;) {
    int group = 1;
    int clause = compare_clause(text, pos);
    if (clause == -1) return -1;
    group = group && clause != 0;
    skipBlanks(text, pos);
    while (text[pos] == ',') {
      ++pos;
      // Parsed even when the group is already 0, because pos must pass the clause and an
      // unreadable one must still give -1.
      clause = compare_clause(text, pos);
      if (clause == -1) return -1;
      group = group && clause != 0;
      skipBlanks(text, pos);
    }
    result = result || group;
    skipBlanks(text, pos);
    if (text[pos] != ';') return result;
    ++pos;
  }
}

// A null or empty condition counts as met. Text left over after the expression is ignored, so 1)
// gives 1.
int Installer::EvalCondition(const char* condition) const {
  if (condition == nullptr || condition[0] == '\0') return 1;
  char expanded[2048];
  ExpandString(condition, expanded, sizeof(expanded));
  int pos = 0;
  return ConditionParser::expression(expanded, pos);
}

// The mask has 2 for fields, 1 for controls and 4 for tasks. Names match as substrings, so B also
// finds [AB]==1.
int Installer::DialogNeedsUpdate(const char* var, int dlg, int subDlg) const {
  if (var == nullptr || dlg < 0 || dlg >= dialogs.Count()) return 0;
  const DLGINFO* target = &dialogs[dlg];
  // A sub-dialog index that does not apply falls back to the dialog itself.
  if (subDlg >= 0 && (target->flags & DLG_HASSUBDIALOGS) != 0 &&
      subDlg < target->subDialogs.Count()) {
    target = &target->subDialogs[subDlg];
  }
  int mask = 0;
  const int fieldCount = target->fields.Count();
  for (int i = 0; i < fieldCount; ++i) {
    if (std::strstr(target->fields[i].condition, var) != nullptr) {
      mask |= 2;
      break;
    }
  }
  // A control whose condition names one of the page's validation variables
  // is reported for every variable: the validation state may follow any
  // input. The fields are walked again instead of being collected.
  auto namesValidationVar = [target, fieldCount](const char* cond) {
    for (int i = 0; i < fieldCount; ++i) {
      const char* v = target->fields[i].validationVariable;
      // An unset variable name must be skipped, since strstr finds an empty string in any text.
      if (v[0] != '\0' && std::strstr(cond, v) != nullptr) return true;
    }
    return false;
  };
  for (int i = 0; i < target->controls.Count(); ++i) {
    const char* cond = target->controls[i].condition;
    if (std::strstr(cond, var) != nullptr || namesValidationVar(cond)) {
      mask |= 1;
      break;
    }
  }
  const DLGINFO& top = dialogs[dlg];
  for (int i = 0; i < top.tasks.Count(); ++i) {
    if (std::strstr(top.tasks[i].enableCondition, var) != nullptr) {
      mask |= 4;
      break;
    }
  }
  return mask;
}
