// Condition expressions and the dialog-update mask.
#include <gtest/gtest.h>

#include <cstring>

#include "LinuxInstaller.h"
#include "tutils_string.h"

namespace {

// Checks condition results and update masks with tables of inputs and expected numbers. The first
// test runs whole conditions through one engine that holds a few known variables, and the second
// calls the parser directly to see where its cursor stops. The last uses DialogUpdate, a subclass
// that fills the inherited dialog list in its constructor, so each row only picks a variable and a
// dialog index. The rows leave the engine unchanged, so their order does not matter.
TEST(Conditions, EvaluationTable) {
  LinuxInstaller engine(0, false, nullptr, nullptr);
  engine.SetVar("INSTALL_ERROR", "0");
  engine.SetVar("REVERT_INSTALL", "1");
  // [EMPTY]==1 is expected to fail: once the name is replaced by nothing, the text starts with
  // '=', which is no operand.
  engine.SetVar("EMPTY", "");
  struct Case {
    const char* condition;
    int expected;
  } cases[] = {
      {nullptr, 1},
      {"", 1},
      {"0", 0},
      {"1", 1},
      {"'text'", 1},
      {"''", 1},
      {"[INSTALL_ERROR]==0;[REVERT_INSTALL]==0", 1},
      {"[INSTALL_ERROR]==1,[REVERT_INSTALL]==1", 0},
      {"1,0;1", 1},
      {"1,0;0", 0},
      {"'[WX_PORT]'=='linux_gtk'", 0},
      {"'[WX_PORT]'=='linux_console'", 1},
      {"'b' > 'a'", 1},
      {"'B' == 'b'", 0},
      {"010==8", 1},
      {"0x10==16", 1},
      {"0X1f==31", 1},
      {"09==9", 1},
      {"0x==0", 1},
      {"'abc'<1", 1},
      {"'abc'==-2", -1},
      {"3 >= 3", 1},
      {"  2\t<=\t1", 0},
      {"2 < 3", 1},
      {"2 != 3", 1},
      {"2 = = 2", -1},
      {"2 =2", -1},
      {"2 !3", -1},
      {"(0;1),0", 0},
      {"0;(1,1)", 1},
      {"(1==1)==0", 0},
      {"(0)==0", 1},
      {"(1", 1},
      {"1)", 1},
      {"[EMPTY]==1", -1},
      {"[UNDEFINED]==1", -1},
      {"abc", -1},
      {"1,abc", -1},
      {"4294967297==1", 1},
      {"'unterminated", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition != nullptr ? c.condition : "(null)");
    EXPECT_EQ(c.expected, engine.EvalCondition(c.condition));
  }
}

TEST(Conditions, ParserOperandsAndPositions) {
  char buf[8];
  int pos = 0;
  // Two blanks, two quotes and ten letters make 14 consumed characters, while the buffer keeps
  // seven letters and the terminator.
  EXPECT_EQ(-2, ConditionParser::getString("  'abcdefghij' x", pos, buf, sizeof(buf)));
  EXPECT_STREQ("abcdefg", buf);
  EXPECT_EQ(14, pos);
  // pos is both input and output, so it goes back to 0 before each new text.
  pos = 0;
  EXPECT_EQ(255, ConditionParser::getString("0xff,", pos, buf, sizeof(buf)));
  EXPECT_EQ(4, pos);
  pos = 0;
  // A lone 0 takes the octal branch with no digits after it: a valid value of 0, distinct from the
  // -1 for no operand.
  EXPECT_EQ(0, ConditionParser::getString("0,", pos, buf, sizeof(buf)));
  EXPECT_EQ(1, pos);
  pos = 0;
  EXPECT_EQ(-1, ConditionParser::getString("[X]", pos, buf, sizeof(buf)));
  pos = 0;
  EXPECT_EQ(7, ConditionParser::compare_clause("7 ;", pos));
  EXPECT_EQ(2, pos);  // stops before what is not an operator
}

class DialogUpdate : public LinuxInstaller {
 public:
  // Dialog 0 has one field, control and task plus a sub-dialog with one control; dialog 1 has a
  // single control. Each condition names a different variable, so a set bit shows which list
  // matched.
  DialogUpdate() : LinuxInstaller(0, false, nullptr, nullptr) {
    DLGINFO& d = dialogs[dialogs.AddEmpty()];
    d.flags = DLG_HASSUBDIALOGS;
    FIELDINFO& f = d.fields[d.fields.AddEmpty()];
    tutils_strcpy_n(f.condition, "[AB]==1", sizeof(f.condition));
    tutils_strcpy_n(f.validationVariable, "VALID", sizeof(f.validationVariable));
    UICTRL& c = d.controls[d.controls.AddEmpty()];
    tutils_strcpy_n(c.condition, "[VALID]==1", sizeof(c.condition));
    TASKINFO& t = d.tasks[d.tasks.AddEmpty()];
    tutils_strcpy_n(t.enableCondition, "[TASKVAR]==1", sizeof(t.enableCondition));
    DLGINFO& s = d.subDialogs[d.subDialogs.AddEmpty()];
    UICTRL& sc = s.controls[s.controls.AddEmpty()];
    tutils_strcpy_n(sc.condition, "[SUBVAR]==1", sizeof(sc.condition));

    // The references into dialog 0 are not used after this second AddEmpty, so it does not matter
    // whether growing the list moves that record.
    DLGINFO& plain = dialogs[dialogs.AddEmpty()];
    UICTRL& pc = plain.controls[plain.controls.AddEmpty()];
    tutils_strcpy_n(pc.condition, "[PLAIN]==1", sizeof(pc.condition));
  }
};

// For B in dialog 0 the field [AB]==1 gives 2, and the control gives 1 because it names VALID, the
// field's validation variable. With sub-dialog 0 that field is out of view, so OTHER gives 0.
// Indexes 2 and -1 lie outside the two dialogs.
TEST(Conditions, DialogNeedsUpdateMask) {
  DialogUpdate engine;
  struct Case {
    const char* var;
    int dlg, sub;
    int mask;
  } cases[] = {
      {"B", 0, -1, 2 | 1},    // substring of AB; the control names a validation variable
      {"OTHER", 0, -1, 1},    // the validation variable's control is reported for any name
      {"TASKVAR", 0, -1, 1 | 4},
      {"SUBVAR", 0, 0, 1},
      {"OTHER", 0, 0, 0},     // sub-dialog without fields
      {"TASKVAR", 0, 0, 4},   // task lists belong to the top dialog
      {"PLAIN", 1, 0, 1},     // no sub-dialogs: the dialog itself
      {"PLAIN", 1, 5, 1},
      {"X", 2, -1, 0},
      {"X", -1, -1, 0},
      {nullptr, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.var ? c.var : "(null)") << " " << c.dlg << " " << c.sub);
    EXPECT_EQ(c.mask, engine.DialogNeedsUpdate(c.var, c.dlg, c.sub));
  }
}

}  // namespace
