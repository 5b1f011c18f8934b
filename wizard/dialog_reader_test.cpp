// The dialog readers and getters over templates parsed from strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "template_test_engine.h"

namespace {

// Puts pages into the smallest template the reader accepts as an install section, so that a test
// has to spell out only its pages.
std::string wrap(const std::string& dialogs) {
  return "<QuarnGroupInstallation><Dialogs>" + dialogs + "</Dialogs></QuarnGroupInstallation>";
}

// The expected numbers are sums of flag bits: AutoNext is 4 and Finish 8, so both give 12. A
// repeated word counts once, an unknown one not at all, and case does not matter.
TEST(DialogReader, SpecialFlags) {
  struct Case {
    const char* special;
    int flags;
  } cases[] = {{"AutoNext;Finish", 12},       {"HasSubDialogs", 2}, {"BadFinish", 1},
               {"1", 1},                      {"weakcondition; bogus", 16},
               {"", 0},                       {"Finish;Finish", 8},
               {"AutoNext; Finish", 4}};  // a token keeps its blanks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.special);
    TemplateTestEngine e(wrap(std::string("<P Special='") + c.special +
                              "'><Button x='1' y='1'>Go</Button></P>"));
    ASSERT_EQ(0, e.ExtractDialogsInfo(0));
    EXPECT_EQ(c.flags, e.GetDialogInfo(0, -1)->flags);
  }
}

// Checks the cuts of overlong strings, 250 to 199 characters for the name and 600 to 511 for the
// condition, and the default size of 760 by 520. The button on the first page matters: without it
// the default furniture would set both pages to 500 by 390.
TEST(DialogReader, HeaderDefaultsAndCuts) {
  std::string long_name(250, 'n');
  std::string long_cond(600, 'c');
  TemplateTestEngine e(wrap("<" + long_name + " Condition='" + long_cond +
                            "' Retain='List1; List2;'><Button x='1' y='2'>B</Button></" +
                            long_name + "><Sized w='300' h='200' BkgColour='0x112233'/>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  ASSERT_EQ(2, e.GetDialogsCount());
  const DLGINFO* d = e.GetDialogInfo(0, -1);
  EXPECT_EQ(std::string(199, 'n'), d->name);
  EXPECT_EQ(std::string(511, 'c'), d->condition);
  EXPECT_EQ(760, d->width);
  EXPECT_EQ(520, d->height);
  EXPECT_EQ(kColourUnset, d->bkgColour);
  // The closing semicolon of Retain adds no empty third entry.
  ASSERT_EQ(2, d->retainedControls.Count());
  EXPECT_STREQ("List1", d->retainedControls[0].c_str());
  EXPECT_STREQ(" List2", d->retainedControls[1].c_str());  // split only at ";"
  EXPECT_EQ(300, e.GetDialogWidth(1));
  EXPECT_EQ(200, e.GetDialogHeight(1));
  EXPECT_EQ(0x332211UL, e.GetDlgColour(1, -1).background);
}

// Of the five candidates besides the button only three are controls: the Image has no y, and
// Unknown is no control type. The accepted ones are numbered without gaps, so the line has index 1
// and the slide show index 2.
TEST(DialogReader, Controls) {
  TemplateTestEngine e(wrap(
      "<P><Button x='1' y='1'>B</Button>"
      "<Text Name='t' x='5' y='6' HAlign='center' VAlign='Bottom' Details='d'>one\\ntwo</Text>"
      "<Image x='1'>pic</Image>"
      "<hline x='0' y='0' w='-1' h='1' HAlign='top'/>"
      "<Unknown x='1' y='1'/>"
      "<SlideShow x='1' y='2' w='3' h='4'>a;b</SlideShow></P>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  ASSERT_EQ(3, e.GetDlgItemCount(0, -1));
  const UICTRL* t = e.GetDlgItem(0, 0, -1);
  EXPECT_EQ(10, t->type);
  EXPECT_STREQ("t", t->name);
  // The doubled backslash in the C++ literal puts a backslash and an 'n' into the template, which
  // the reader turns into CR LF.
  EXPECT_STREQ("one\r\ntwo", t->content.c_str());
  EXPECT_EQ(22, t->hAlign);
  EXPECT_EQ(24, t->vAlign);
  // A control without w gets 0, not the -1 that fields use.
  EXPECT_EQ(0, t->w);
  EXPECT_STREQ("d", t->details);
  const UICTRL* line = e.GetDlgItem(0, 1, -1);
  EXPECT_EQ(12, line->type);
  EXPECT_EQ(-1, line->w);
  EXPECT_EQ(0, line->hAlign);  // "top" is no horizontal alignment
  EXPECT_EQ(18, e.GetDlgItem(0, 2, -1)->type);
  EXPECT_EQ(nullptr, e.GetDlgItem(0, 3, -1));
}

TEST(DialogReader, ButtonPresetsAndFlags) {
  // The flags are sums again. Shift is 1, action 2 and default 16, so 'Next' gives 17 and
  // 'Customize' 3. In the first case the preset beats DialogShift='-1', in the fourth it beats
  // Action='Other'.
  struct Case {
    const char* attrs;
    int flags;
    int shift;
    const char* action;
  } cases[] = {
      {"Name='Next' DialogShift='-1'", 17, 1, ""},
      {"Name='Back'", 1, -1, ""},
      {"Name='cancel'", 2, 0, "Cancel"},
      {"Name='Help' Action='Other'", 2, 0, "Help"},
      {"Name='Customize'", 3, 1, "[CUSTOMIZE]='1'"},
      {"Name='Express'", 3, -1, "[CUSTOMIZE]='0'"},
      {"DialogShift='2'", 1, 2, ""},
      {"DialogShift='0' Action='Run'", 2, 0, "Run"},
      {"LinkStyle='1' Disableable='1' Default='1'", 28, 0, ""},
      {"LinkStyle='2' Default='0'", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    TemplateTestEngine e(wrap(std::string("<P><Button x='3' y='4' ") + c.attrs +
                              ">Label</Button></P>"));
    ASSERT_EQ(0, e.ExtractDialogsInfo(0));
    ASSERT_EQ(1, e.GetDlgButtonCount(0, -1));
    const BUTTONINFO* b = e.GetDlgButton(0, 0, -1);
    EXPECT_EQ(c.flags, b->flags);
    EXPECT_EQ(c.shift, b->dialogShift);
    EXPECT_STREQ(c.action, b->action);
    // No case gives w or h, so the button defaults of 80 and 30 apply.
    EXPECT_EQ(80, b->w);
    EXPECT_EQ(30, b->h);
  }
}

// The first three buttons are dropped for an empty label, a missing y and a missing x. The fourth
// therefore has index 0.
TEST(DialogReader, ButtonsDroppedAndAligned) {
  TemplateTestEngine e(wrap(
      "<P><Button x='1' y='1'></Button><Button x='1'>NoY</Button><Button y='1'>NoX</Button>"
      "<Button x='1' y='1' HAlign='center' VAlign='bottom' w='10'>Ok</Button></P>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  ASSERT_EQ(1, e.GetDlgButtonCount(0, -1));
  const BUTTONINFO* b = e.GetDlgButton(0, 0, -1);
  EXPECT_STREQ("Ok", b->label);
  EXPECT_EQ(0, b->hAlign);  // buttons know only left and right
  EXPECT_EQ(24, b->vAlign);
  EXPECT_EQ(10, b->w);
}

// The second field has an unknown type and takes over 31 from the one before it. The third shows
// that type names ignore case.
TEST(DialogReader, FieldsKeepPreviousTypeAndDefaults) {
  TemplateTestEngine e(wrap(
      "<P><Button x='1' y='1'>B</Button>"
      "<Field Type='CheckBox' Label='L' x='3' ValidationVariable='V_OK' Enable='[A]==1'>VAR1</Field>"
      "<Field Type='nonsense'>VAR2</Field>"
      "<Field Type='installparameter' Content='Directory'>VAR3</Field></P>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  ASSERT_EQ(3, e.GetFieldCount(0, -1));
  FIELDINFO* f = e.GetField(0, 0, -1);
  EXPECT_EQ(31, f->type);
  EXPECT_STREQ("VAR1", f->variable);
  EXPECT_STREQ("L", f->label);
  EXPECT_EQ(3, f->x);
  // Coordinates and sizes that are not given read as -1.
  EXPECT_EQ(-1, f->y);
  EXPECT_EQ(-1, f->w);
  EXPECT_STREQ("V_OK", f->validationVariable);
  EXPECT_STREQ("[A]==1", f->enable);
  EXPECT_EQ(kColourUnset, f->bkgColour);
  EXPECT_EQ(31, e.GetField(0, 1, -1)->type);
  EXPECT_EQ(34, e.GetField(0, 2, -1)->type);
  EXPECT_STREQ("Directory", e.GetField(0, 2, -1)->content);
}

// The sub-dialogs stand as Two, Extra, One in the template but come out as One, Two, in task
// order. Missing has no sub-dialog and Extra has no task, so neither appears.
TEST(DialogReader, TaskListOrdersSubDialogs) {
  TemplateTestEngine e(wrap(
      "<Main Special='HasSubDialogs'>"
      "<TaskList><One CurrentLabel='c1' ShowCondition='0'/><Missing/><Two FinishLabel='f2'/></TaskList>"
      "<SubDialogs><Two><Button x='1' y='1'>T</Button><Button x='1' y='1'>U</Button></Two>"
      "<Extra/><One><Field Type='Directory'>D</Field></One></SubDialogs></Main>"));
  TemplateTestEngine& eng = e;
  ASSERT_EQ(0, eng.ExtractDialogsInfo(0));
  ASSERT_EQ(3, eng.GetTaskInfoCount(0));
  EXPECT_STREQ("c1", eng.GetTaskInfo(0, 0)->currentLabel);
  EXPECT_STREQ("0", eng.GetTaskInfo(0, 0)->showCondition);
  // Tasks keep their own numbering: Two is task 2 but sub-dialog 1, because the task Missing has
  // no page.
  EXPECT_EQ(TASK_UNREACHED, eng.GetTaskInfo(0, 2)->status);
  ASSERT_EQ(2, eng.GetSubDialogsCount(0));
  EXPECT_STREQ("One", eng.GetDialogInfo(0, 0)->name);
  EXPECT_STREQ("Two", eng.GetDialogInfo(0, 1)->name);
  EXPECT_EQ(1, eng.GetFieldCount(0, 0));
  EXPECT_EQ(2, eng.GetDlgButtonCount(0, 1));
  // Buttons in sub-dialogs count: the page gets no default furniture.
  EXPECT_EQ(0, eng.GetDlgButtonCount(0, -1));
  // Indexes past the two sub-dialogs give nullptr or a count of 0.
  EXPECT_EQ(nullptr, eng.GetDialogInfo(0, 2));
  EXPECT_EQ(0, eng.GetDlgItemCount(0, 5));

  // A copy allows calling the reader directly and checking its result. Both tables are cleared
  // first because the reader appends: old tasks would be matched a second time and their buttons
  // counted twice. The expected 2 are the buttons of Two.
  DLGINFO copy = eng.dialogs[0];
  copy.subDialogs.clear();
  copy.tasks.clear();
  EXPECT_EQ(2, eng.ExtractSubDialogsInfo(copy, 0));
  // Without the HasSubDialogs flag the reader stops before it looks at the task list.
  copy.flags = 0;
  EXPECT_EQ(-1, eng.ExtractSubDialogsInfo(copy, 0));
}

// The widths tell which element was taken. The tasks one and One both get the ONE page with width
// 1, not the later one with 9, and TWO gets the page with width 2, not 8.
TEST(DialogReader, SubDialogLookupIgnoresCaseAndTakesTheFirst) {
  TemplateTestEngine e(wrap(
      "<Main Special='HasSubDialogs'><TaskList><one/><TWO/><One/></TaskList>"
      "<SubDialogs><Two w='2'/><ONE w='1'/><one w='9'/><two w='8'/></SubDialogs></Main>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  ASSERT_EQ(3, e.GetSubDialogsCount(0));
  const int widths[] = {1, 2, 1};
  for (int s = 0; s < 3; ++s) EXPECT_EQ(widths[s], e.GetDialogInfo(0, s)->width) << s;
}

// Without a task list the sub-dialog reader gives -1, but the page itself is still read and the
// whole call succeeds.
TEST(DialogReader, SubDialogsNeedTaskList) {
  TemplateTestEngine e(wrap(
      "<Main Special='HasSubDialogs'><Button x='1' y='1'>B</Button>"
      "<SubDialogs><One/></SubDialogs></Main>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  EXPECT_EQ(0, e.GetSubDialogsCount(0));
  EXPECT_EQ(0, e.GetTaskInfoCount(0));
}

// The w='100' of the Welcome page must give way to the furniture's 500. Only Options gets a Back
// button, since Welcome and Finish are among the names that go without one.
TEST(DialogReader, DefaultFurnitureWithoutAnyButton) {
  TemplateTestEngine e(wrap("<Welcome w='100'/><Options><Text x='1' y='1'>t</Text></Options>"
                            "<Finish/>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  // A null third label stands for a page without a Back button.
  const char* expect_labels[3][3] = {
      {"&Next", "&Cancel", nullptr}, {"&Next", "&Cancel", "&Back"}, {"&Next", "&Cancel", nullptr}};
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(500, e.GetDialogWidth(d));
    EXPECT_EQ(390, e.GetDialogHeight(d));
    int n = expect_labels[d][2] != nullptr ? 3 : 2;
    ASSERT_EQ(n, e.GetDlgButtonCount(d, -1));
    for (int b = 0; b < n; ++b) EXPECT_STREQ(expect_labels[d][b], e.GetDlgButton(d, b, -1)->label);
    // The line is added after the page's own controls, so it is the last one: index 1 on Options,
    // which has a text, and 0 on the other two.
    const UICTRL* line = e.GetDlgItem(d, e.GetDlgItemCount(d, -1) - 1, -1);
    EXPECT_EQ(12, line->type);
    EXPECT_EQ(1, line->x);
    EXPECT_EQ(70, line->y);
    EXPECT_EQ(-1, line->w);
    EXPECT_EQ(20, line->hAlign);
    EXPECT_EQ(24, line->vAlign);
  }
  // Page 1 is used because it is the only one with all three buttons.
  const BUTTONINFO* next = e.GetDlgButton(1, 0, -1);
  EXPECT_EQ(1, next->dialogShift);
  EXPECT_EQ(1, next->flags);
  EXPECT_EQ(100, next->x);
  EXPECT_EQ(23, next->hAlign);
  const BUTTONINFO* cancel = e.GetDlgButton(1, 1, -1);
  EXPECT_STREQ("Cancel", cancel->action);
  EXPECT_EQ(2, cancel->flags);
  EXPECT_EQ(20, cancel->x);
  const BUTTONINFO* back = e.GetDlgButton(1, 2, -1);
  EXPECT_EQ(-1, back->dialogShift);
  EXPECT_EQ(190, back->x);
}

TEST(DialogReader, RecordTablesHoldOnlyWhatWasRead) {
  // Thousands of one-control pages must not each carry a whole growth
  // step of controls and buttons.
  TemplateTestEngine e(wrap("<P1><Text x='1' y='1'>t</Text></P1><P2><Text x='1' y='1'>u</Text>"
                            "<Field Type='CheckBox' x='1' y='1'>V</Field></P2><P3/>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  ASSERT_EQ(3, e.dialogs.Count());
  // The capacity equals the count because the reader reserves room for all pages before it adds
  // the first.
  EXPECT_EQ(3, e.dialogs.Capacity());
  const int controls[3] = {2, 2, 1};  // the read controls plus the furniture line
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(controls[d], e.dialogs[d].controls.Count());
    EXPECT_EQ(controls[d], e.dialogs[d].controls.Capacity());
    // Room for three buttons is reserved on each page. These page names all get a Back button, so
    // the three places are filled.
    EXPECT_EQ(3, e.dialogs[d].buttons.Capacity());
    // A page without triggers never reserves room for them, so the table stays at 0.
    EXPECT_EQ(0, e.dialogs[d].triggers.Capacity());
  }
  EXPECT_EQ(1, e.dialogs[1].fields.Capacity());
}

TEST(DialogReader, TwoMillionCharacterControlText) {
  std::string text;
  std::string expected;
  // 2000000 / 64 gives 31250 rounds. Each adds 62 letters and a two-character sequence to both
  // strings, so the content must come out as long as the text and uncut. Work that grew with the
  // square of the length would show here as a very long run.
  for (int i = 0; i < 2000000 / 64; ++i) {
    text += std::string(62, 'a') + "\\n";
    expected += std::string(62, 'a') + "\r\n";
  }
  TemplateTestEngine e(wrap("<P><Text x='1' y='1'>" + text + "</Text>"
                            "<Button x='1' y='1'>B</Button></P>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  ASSERT_EQ(1, e.GetDlgItemCount(0, -1));
  EXPECT_EQ(expected, e.GetDlgItem(0, 0, -1)->content.c_str());
}

TEST(DialogReader, FurnitureOnlyBeforeTheFirstButton) {
  // The button count is 0 after A, 1 after B and still 1 after C. A therefore gets the three
  // default buttons and a width of 500, while C stays without buttons and keeps its 610.
  TemplateTestEngine e(wrap("<A/><B w='600'><Button x='1' y='1'>Go</Button></B><C w='610'/>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  EXPECT_EQ(3, e.GetDlgButtonCount(0, -1));
  EXPECT_EQ(500, e.GetDialogWidth(0));
  EXPECT_EQ(1, e.GetDlgButtonCount(1, -1));
  EXPECT_EQ(600, e.GetDialogWidth(1));
  EXPECT_EQ(0, e.GetDlgButtonCount(2, -1));
  EXPECT_EQ(610, e.GetDialogWidth(2));
}

// Four of the seven triggers are kept. The third and fourth name no known time, and the sixth is a
// VarChange without a Value.
TEST(DialogReader, Triggers) {
  TemplateTestEngine e(wrap(
      "<Page><Button x='1' y='1'>B</Button>"
      "<Trigger EvaluateOn='Set' Variable='A' Value='1'/>"
      "<Trigger EvaluateOn='start;End' Type='RunActions' Condition='[X]==1'/>"
      "<Trigger EvaluateOn='never;ever' Variable='A' Value='1'/>"
      "<Trigger Variable='A' Value='1'/>"
      "<Trigger EvaluateOn='Dynamic' Type='Strange' Variable='B' Value='2'/>"
      "<Trigger EvaluateOn='Dynamic' Type='VarChange' Variable='C'/>"
      "<Trigger EvaluateOn='End' Type='VarRecalculation' Variable='D'/></Page>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  const DLGINFO* d = e.GetDialogInfo(0, -1);
  ASSERT_EQ(4, d->triggers.Count());
  EXPECT_EQ(TRIGGER_START, d->triggers[0].evaluateOn);
  EXPECT_EQ(0, d->triggers[0].kind);
  EXPECT_STREQ("1", d->triggers[0].value);
  // Both times of "start;End" are set together, and the case of the words does not matter.
  EXPECT_EQ(TRIGGER_START | TRIGGER_END, d->triggers[1].evaluateOn);
  EXPECT_EQ(1, d->triggers[1].kind);
  EXPECT_STREQ("", d->triggers[1].variable);
  EXPECT_STREQ("[X]==1", d->triggers[1].condition);
  // The unknown type Strange falls back to kind 0. The trigger is kept because it has a Value, and
  // the warning is checked below.
  EXPECT_EQ(0, d->triggers[2].kind);
  EXPECT_STREQ("B", d->triggers[2].variable);
  EXPECT_EQ(3, d->triggers[3].kind);
  EXPECT_TRUE(e.console.contains(
      "WARNING: Unrecognized trigger type = Strange (Parent dlg name: Page)\r\n"));
}

// Both sections are in the document, so the single page U shows that only the uninstall section
// was read. Its CheckBox field is skipped, while its button is still read.
TEST(DialogReader, UninstallSectionSkipsFields) {
  const std::string doc =
      "<QuarnGroupInstallation><Dialogs><I/></Dialogs><UninstallDialogs>"
      "<U><Field Type='CheckBox'>X</Field><Button x='1' y='1'>B</Button></U>"
      "</UninstallDialogs></QuarnGroupInstallation>";
  TemplateTestEngine e(doc);
  ASSERT_EQ(0, e.ExtractDialogsInfo(1));
  ASSERT_EQ(1, e.GetDialogsCount());
  EXPECT_STREQ("U", e.GetDialogInfo(0, -1)->name);
  EXPECT_EQ(0, e.GetFieldCount(0, -1));

  // With neither section present, both modes give -1.
  TemplateTestEngine none("<QuarnGroupInstallation><Other/></QuarnGroupInstallation>");
  EXPECT_EQ(-1, none.ExtractDialogsInfo(0));
  EXPECT_EQ(-1, none.ExtractDialogsInfo(1));
}

TEST(DialogReader, GettersOutOfRange) {
  TemplateTestEngine e(wrap("<A><Button x='1' y='1'>B</Button></A>"));
  ASSERT_EQ(0, e.ExtractDialogsInfo(0));
  // These are a negative index, the first one past the end of the single page, and one far beyond
  // it.
  for (int dlg : {-1, 1, 100}) {
    SCOPED_TRACE(dlg);
    EXPECT_EQ(nullptr, e.GetDialogInfo(dlg, -1));
    EXPECT_EQ(-1, e.GetDialogWidth(dlg));
    EXPECT_EQ(-1, e.GetDialogHeight(dlg));
    EXPECT_EQ(0, e.GetSubDialogsCount(dlg));
    EXPECT_EQ(0, e.GetDlgItemCount(dlg, -1));
    EXPECT_EQ(nullptr, e.GetDlgItem(dlg, 0, -1));
    EXPECT_EQ(0, e.GetDlgButtonCount(dlg, -1));
    EXPECT_EQ(nullptr, e.GetDlgButton(dlg, 0, -1));
    EXPECT_EQ(0, e.GetFieldCount(dlg, -1));
    EXPECT_EQ(nullptr, e.GetField(dlg, 0, -1));
    // The task count marks an unknown page with -1, unlike the other counts above.
    EXPECT_EQ(-1, e.GetTaskInfoCount(dlg));
    EXPECT_EQ(nullptr, e.GetTaskInfo(dlg, 0));
    EXPECT_EQ(kColourUnset, e.GetDlgColour(dlg, -1).background);
    EXPECT_EQ(kColourUnset, e.GetDlgColour(dlg, -1).foreground);
  }
  // Here the page exists, and only the button or sub-dialog index is outside its table.
  EXPECT_EQ(nullptr, e.GetDlgButton(0, -1, -1));
  EXPECT_EQ(nullptr, e.GetDlgButton(0, 1, -1));
  EXPECT_EQ(nullptr, e.GetDialogInfo(0, 0));
}

// Cut or odd templates are read by the same rules as whole ones: what
// lacks a required part is dropped, and a page without buttons gets the
// standard furniture (500 x 390, a rule, Next, Cancel and Back).
TEST(DialogReader, MalformedTemplatesNeverCrash) {
  const struct {
    const char* doc;
    int dialogs;
    int flags, width, controls, buttons, fields, triggers, subDialogs;
  } cases[] = {
      // An unterminated page: its Text (with empty x and y) still counts.
      {"<QuarnGroupInstallation><Dialogs><A Special=';;;' w='x' h='-5'><Text x='' y=''>", 1,
       0, 500, 2, 3, 0, 0, 0},
      // A Button without text is no button.
      {"<Dialogs><A><Button x='1' y='1'>", 1, 0, 500, 1, 3, 0, 0, 0},
      // Both task items name the one sub-dialog there is.
      {"<Dialogs><A Special='HasSubDialogs'><TaskList><x/><x/></TaskList><SubDialogs><x/>", 1,
       2, 500, 1, 3, 0, 0, 2},
      // A trigger with no known evaluation time is dropped; fields stay.
      {"<Dialogs><A><Trigger EvaluateOn=';' Value=''/><Field/><Field Type=''/></A></Dialogs>", 1,
       0, 500, 1, 3, 2, 0, 0},
      {"<Dialogs/>", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    TemplateTestEngine e(c.doc);
    EXPECT_EQ(0, e.ExtractDialogsInfo(0));
    ASSERT_EQ(c.dialogs, e.GetDialogsCount());
    if (c.dialogs == 0) continue;
    const DLGINFO* page = e.GetDialogInfo(0, -1);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(c.flags, page->flags);
    EXPECT_EQ(c.width, e.GetDialogWidth(0));
    EXPECT_EQ(c.controls, e.GetDlgItemCount(0, -1));
    EXPECT_EQ(c.buttons, e.GetDlgButtonCount(0, -1));
    EXPECT_EQ(c.fields, e.GetFieldCount(0, -1));
    EXPECT_EQ(c.triggers, page->triggers.Count());
    EXPECT_EQ(c.subDialogs, e.GetSubDialogsCount(0));
  }
}

}  // namespace
