// Reading the wizard's pages from the install template into the dialog
// records the front-ends get: dialogs and sub-dialogs with their controls,
// fields, buttons, task items and triggers, plus the default page
// furniture for templates that give no buttons at all.
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <strings.h>

#include "Installer.h"
#include "template_text.h"
#include "tutils_string.h"
#include "wizard_internal.h"

using TemplateText::CopyAttr;
using TemplateText::CopyText;
using TemplateText::EqualsNoCase;
using TemplateText::IntAttr;

namespace {

// These limits count characters without the closing zero. tutils_strcpy_n takes a buffer size
// instead, so calls that use a limit pass kNameChars + 1. A tag name of 250 characters is cut to
// 199.
constexpr int kNameChars = 199;
constexpr int kTextChars = 511;
constexpr int kTriggerTextChars = 1023;

// One row of the look-up tables below, which pair a word of the template with its code. Words are
// compared without regard to case.
struct NamedCode {
  const char* name;
  int code;
};

// An element counts as a control only if its tag name is in this table, so a new control kind
// needs a row here before it is read at all.
constexpr NamedCode kControlTypes[] = {
    {"Text", Wizard::kCtrlText},         {"Image", Wizard::kCtrlImage},
    {"HLine", Wizard::kCtrlHLine},       {"RichEditText", Wizard::kCtrlRichEditText},
    {"Progress", Wizard::kCtrlProgress}, {"List", Wizard::kCtrlList},
    {"TaskLB", Wizard::kCtrlTaskLB},     {"Border", Wizard::kCtrlBorder},
    {"SlideShow", Wizard::kCtrlSlideShow}};

constexpr NamedCode kFieldTypes[] = {
    {"Directory", 30}, {"CheckBox", 31}, {"RadioButtons", 32}, {"InstallParameter", 34}};

// The codes are bits that tokenBits joins, so each needs a bit of its own: "AutoNext;Finish" gives
// 4 | 8 = 12. "1" is a second spelling of BadFinish.
constexpr NamedCode kDialogFlags[] = {{"BadFinish", DLG_BADFINISH}, {"1", DLG_BADFINISH},
                                      {"HasSubDialogs", DLG_HASSUBDIALOGS},
                                      {"AutoNext", DLG_AUTONEXT},   {"Finish", DLG_FINISH},
                                      {"WeakCondition", DLG_WEAKCONDITION}};

// These are bits as well, since one trigger may name several times, as in "start;End". "Set" means
// the same as "Start".
constexpr NamedCode kTriggerTimes[] = {
    {"Start", TRIGGER_START}, {"Set", TRIGGER_START}, {"Dynamic", TRIGGER_DYNAMIC},
    {"End", TRIGGER_END}};

// Unlike the trigger times these are plain codes, as a trigger has exactly one kind. Kind 0 is
// also what a trigger without a Type gets.
constexpr NamedCode kTriggerKinds[] = {
    {"VarChange", 0}, {"RunActions", 1}, {"VarReset", 2}, {"VarRecalculation", 3}};

template <size_t N>
int lookupCode(const NamedCode (&table)[N], const char* name) {
  // ParVal gives null for an attribute that is not there, and strcasecmp must not be called with
  // null. The answer is then the same -1 as for an unknown word.
  if (name == nullptr) return -1;
  for (const NamedCode& entry : table)
    if (strcasecmp(entry.name, name) == 0) return entry.code;
  return -1;
}

// Joins the codes of all known words in a list split at semicolons. Unknown words add nothing and
// repeated ones change nothing. Blanks belong to the word, so in "AutoNext; Finish" the second
// word is " Finish", which matches no entry, and only the AutoNext bit is set.
template <size_t N>
int tokenBits(const NamedCode (&table)[N], const char* list) {
  int bits = 0;
  TemplateText::ForEachToken(list, [&](std::string_view token) {
    for (const NamedCode& entry : table)
      if (EqualsNoCase(token, entry.name)) bits |= entry.code;
    return true;
  });
  return bits;
}

// Makes room for the children that keep accepts before a reader fills
// table with them: a table grows by a small step, so adding a long run of
// records one by one would move the earlier ones over and over.
template <class T, int step, class Keep>
void reserveFor(TUtils::Table<T, step>& table, const PList<int>& children, Keep keep) {
  // The count is an upper bound if the reader drops more records later, as the trigger reader
  // does. Without a match the table is not touched at all, so a page without triggers holds no
  // memory for them.
  int n = 0;
  for (int i = 0; i < children.Count(); ++i) n += keep(children[i]) ? 1 : 0;
  if (n > 0) table.Reserve(table.Count() + n);
}

// Makes the key under which task names and sub-dialog names meet. The cast to unsigned char is
// needed because tolower is undefined for negative values, which bytes above 127 have where char
// is signed. Null gives an empty key.
std::string lowerCase(const char* text) {
  std::string out(text != nullptr ? text : "");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Control text: each two-character sequence backslash-n becomes CR LF.
TUtils::CharString controlContent(const char* text) {
  TUtils::CharString content;
  if (text == nullptr) return content;
  // Built in one buffer: the result is never longer than the text.
  const size_t len = std::strlen(text);
  std::string out;
  out.reserve(len);
  for (const char* p = text; *p != '\0'; ++p) {
    // Looking one character ahead stays inside the text, because after the last character p[1] is
    // the closing zero. A backslash before another character is copied as it is.
    if (p[0] == '\\' && p[1] == 'n') {
      out.append("\r\n");
      // Steps over the 'n' as well, so that the pair is used up: one\ntwo becomes "one", CR LF,
      // "two".
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  if (!out.empty()) content.assign(out.data(), static_cast<int>(out.size()));
  return content;
}

// Builds one button of the default row. All of them share the size, the bottom alignment and the
// distance of 50, so callers give only what differs. The colours are marked as unset so that
// InitTheme can fill them from the theme.
BUTTONINFO defaultButton(const char* label, int shift, int flags, const char* action, int x,
                         int hAlign) {
  BUTTONINFO b;
  std::memset(&b, 0, sizeof(b));
  tutils_strcpy_n(b.label, label, sizeof(b.label));
  tutils_strcpy_n(b.action, action, sizeof(b.action));
  b.dialogShift = shift;
  b.flags = flags;
  b.x = x;
  b.y = 50;
  b.w = 80;
  b.h = 30;
  b.hAlign = hAlign;
  b.vAlign = Wizard::kAlignBottom;
  b.bkgColour = b.fgColour = b.activeBkgColour = b.activeFgColour = kColourUnset;
  return b;
}

// The furniture a template without any button gets: a separator line above
// the button row and Next / Cancel / Back.
void addDefaultFurniture(DLGINFO& dlg) {
  // Replaces the size read from the template: a Welcome page with w='100' still ends up 500 wide
  // and 390 high, which the positions below are made for.
  dlg.width = 500;
  dlg.height = 390;
  // Exactly what is added: a table's first growth step would otherwise
  // hold sixteen records per page.
  dlg.controls.Reserve(dlg.controls.Count() + 1);
  dlg.buttons.Reserve(dlg.buttons.Count() + 3);

  // UICTRL holds a string object for its content, so its members are set one by one instead of
  // being cleared with memset as in the button record.
  UICTRL line;
  line.name[0] = '\0';
  line.type = Wizard::kCtrlHLine;
  line.x = 1;
  line.y = 70;
  line.w = -1;
  line.h = 1;
  line.condition[0] = '\0';
  line.details[0] = '\0';
  line.hAlign = Wizard::kAlignLeft;
  line.vAlign = Wizard::kAlignBottom;
  line.bkgColour = line.fgColour = kColourUnset;
  dlg.controls.Add(line);

  // This button has only the shift flag. A template button with Name='Next' also gets the default
  // flag.
  dlg.buttons.Add(defaultButton("&Next", 1, Wizard::kButtonShift, "", 100, Wizard::kAlignRight));
  dlg.buttons.Add(
      defaultButton("&Cancel", 0, Wizard::kButtonAction, "Cancel", 20, Wizard::kAlignLeft));
  // Welcome, Finish and BadFinish pages get no Back button. The names must match exactly here,
  // including case, unlike the tag look-ups elsewhere.
  if (std::strcmp(dlg.name, "Welcome") != 0 && std::strcmp(dlg.name, "Finish") != 0 &&
      std::strcmp(dlg.name, "BadFinish") != 0) {
    dlg.buttons.Add(defaultButton("&Back", -1, Wizard::kButtonShift, "", 190, Wizard::kAlignRight));
  }
}

// Sets the plain members to their defaults but leaves the tables alone. The readers append to
// those tables, so a record must be new, or have its tables cleared, before a page is read into
// it.
void initDialog(DLGINFO& dlg) {
  dlg.name[0] = '\0';
  dlg.node = -1;
  dlg.width = 760;
  dlg.height = 520;
  dlg.bkgColour = dlg.fgColour = kColourUnset;
  dlg.flags = 0;
  dlg.conditionObject.reset();
  dlg.condition[0] = '\0';
}

// Splits the Retain attribute into control names. It is cut to 511 characters before the split,
// blanks stay part of a name, and a closing semicolon adds no entry: "List1; List2;" gives "List1"
// and " List2".
void readRetained(const PXML& doc, DLGINFO& dlg) {
  char retain[kTextChars + 1];
  if (!CopyAttr(doc, dlg.node, "Retain", retain, sizeof(retain), kTextChars)) return;
  TemplateText::ForEachToken(retain, [&](std::string_view token) {
    dlg.retainedControls.Add(
        TUtils::CharString(token.data(), static_cast<int>(token.size())));
    return true;
  });
}

// One page: header, retained controls, fields (not in action-log mode),
// controls, buttons, triggers. Returns the number of buttons read.
int readPage(Installer& engine, int node, DLGINFO& dlg, int uninstall) {
  // This call must come first: it sets dlg.node, from which the other readers find their elements,
  // and dlg.name, which the trigger reader puts in its warning.
  engine.ExtractDialogInfo(node, dlg);
  readRetained(engine.Template(), dlg);
  if (!uninstall) engine.ExtractFieldsInfo(dlg, uninstall);
  engine.ExtractControlsInfo(dlg);
  int buttons = engine.ExtractButtonsInfo(dlg);
  engine.ExtractTriggersInfo(dlg);
  return buttons;
}

}  // namespace

// Appends the pages of the install or uninstall section to the dialogs table. Returns -1 if the
// section does not exist and 0 otherwise, also for an empty one. Colour groups are resolved while
// a page is read, so the theme must be extracted before this call.
int Installer::ExtractDialogsInfo(int uninstall) {
  const int section =
      TemplateText::FindTagNoCase(xml, uninstall ? "UninstallDialogs" : "Dialogs");
  // Node 0 is a valid result, so a document whose root is the Dialogs element is read as well.
  if (section < 0) return -1;

  PList<int> children(16);
  xml.GetChildren(section, &children);
  // Room for all pages at once gives the table exactly the needed size and spares moving finished
  // pages, with all their tables, while it grows.
  dialogs.Reserve(dialogs.Count() + children.Count());
  // One count for the whole section: only a section without any button
  // before (and in) a dialog gets the default furniture.
  int buttons = 0;
  for (int i = 0; i < children.Count(); ++i) {
    DLGINFO dlg;
    buttons += readPage(*this, children[i], dlg, uninstall);
    // The flag comes from the page's Special attribute, which readPage has just read.
    if (dlg.flags & DLG_HASSUBDIALOGS) {
      int sub_buttons = ExtractSubDialogsInfo(dlg, uninstall);
      // -1 stands for a page without a task list and must not enter the sum. Added to 0 it would
      // make the count -1, and the page would then miss its default furniture.
      if (sub_buttons > 0) buttons += sub_buttons;
    }
    // With the pages A (no button), B (one button) and C (no button), the count is 0, 1 and 1, so
    // only A gets the furniture. The default buttons themselves are not counted, so a second page
    // without buttons right after A would get them too.
    if (buttons == 0) addDefaultFurniture(dlg);
    dialogs.Add(std::move(dlg));
  }
  return 0;
}

// Reads the header of a page. The defaults are set before the node is checked, so the record is
// well defined even when an unknown node gives -1.
int Installer::ExtractDialogInfo(int node, DLGINFO& dlg) {
  initDialog(dlg);
  if (std::as_const(xml).GetNode(node) == nullptr) return -1;
  dlg.node = node;
  tutils_strcpy_n(dlg.name, TemplateText::Name(xml, node), kNameChars + 1);
  dlg.width = IntAttr(xml, node, "w", 760);
  dlg.height = IntAttr(xml, node, "h", 520);
  // A missing colour attribute gives kColourUnset, which InitTheme can later replace by a theme
  // colour. An explicit value stays as it is.
  dlg.bkgColour = Wizard::AttrColour(xml.ParVal(node, "BkgColour"), theme);
  dlg.fgColour = Wizard::AttrColour(xml.ParVal(node, "FgColour"), theme);
  dlg.flags = tokenBits(kDialogFlags, xml.ParVal(node, "Special"));
  CopyAttr(xml, node, "Condition", dlg.condition, sizeof(dlg.condition), kTextChars);
  return 0;
}

// Returns the number of fields added. In uninstall mode nothing is read and the result is 0.
int Installer::ExtractFieldsInfo(DLGINFO& dlg, int uninstall) {
  if (uninstall) return 0;
  PList<int> children(16);
  xml.GetChildren(dlg.node, &children);
  auto is_field = [&](int node) { return strcasecmp(TemplateText::Name(xml, node), "Field") == 0; };
  reserveFor(dlg.fields, children, is_field);
  int type = 0;  // a field without a known Type keeps the previous one
  int read = 0;
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    if (!is_field(node)) continue;
    FIELDINFO f;
    // The record is cleared as raw bytes, so FIELDINFO must not get members with constructors,
    // such as string objects.
    std::memset(&f, 0, sizeof(f));
    CopyAttr(xml, node, "Label", f.label, sizeof(f.label), kNameChars);
    CopyText(xml, node, f.variable, sizeof(f.variable), kNameChars);
    // The types CheckBox, nonsense, InstallParameter in a row give 31, 31 and 34. An unknown type
    // in the first field leaves 0, the starting value.
    int code = lookupCode(kFieldTypes, xml.ParVal(node, "Type"));
    if (code >= 0) type = code;
    f.type = type;
    // -1 marks a position or size that the template does not give. Controls use 0 for the same
    // case.
    f.x = IntAttr(xml, node, "x", -1);
    f.y = IntAttr(xml, node, "y", -1);
    f.w = IntAttr(xml, node, "w", -1);
    f.h = IntAttr(xml, node, "h", -1);
    CopyAttr(xml, node, "Content", f.content, sizeof(f.content), kTextChars);
    CopyAttr(xml, node, "Condition", f.condition, sizeof(f.condition), kTextChars);
    CopyAttr(xml, node, "Description", f.description, sizeof(f.description), kTextChars);
    CopyAttr(xml, node, "Enable", f.enable, sizeof(f.enable), kTextChars);
    CopyAttr(xml, node, "ValidationVariable", f.validationVariable,
             sizeof(f.validationVariable), kTextChars);
    f.hAlign = Wizard::Alignment(xml.ParVal(node, "HAlign"), true, true);
    f.vAlign = Wizard::Alignment(xml.ParVal(node, "VAlign"), false, true);
    // Fields have no attribute for this colour. It starts unset, and InitTheme gives it a value.
    f.bkgColour = kColourUnset;
    f.labelColour = Wizard::AttrColour(xml.ParVal(node, "LabelColour"), theme);
    f.inputBkgColour = Wizard::AttrColour(xml.ParVal(node, "InputBkgColour"), theme);
    f.inputFgColour = Wizard::AttrColour(xml.ParVal(node, "InputFgColour"), theme);
    f.buttonBkgColour = Wizard::AttrColour(xml.ParVal(node, "ButtonBkgColour"), theme);
    f.buttonFgColour = Wizard::AttrColour(xml.ParVal(node, "ButtonFgColour"), theme);
    f.invalidBkgColour = Wizard::AttrColour(xml.ParVal(node, "InvalidBkgColour"), theme);
    f.invalidFgColour = Wizard::AttrColour(xml.ParVal(node, "InvalidFgColour"), theme);
    dlg.fields.Add(f);
    ++read;
  }
  return read;
}

// An element is a control if its tag name is known and both x and y are present, whatever their
// values. Others are passed over without a message, so a control's index counts only the accepted
// ones.
int Installer::ExtractControlsInfo(DLGINFO& dlg) {
  PList<int> children(16);
  xml.GetChildren(dlg.node, &children);
  auto is_control = [&](int node) {
    return lookupCode(kControlTypes, TemplateText::Name(xml, node)) >= 0 &&
           xml.ParVal(node, "x") != nullptr && xml.ParVal(node, "y") != nullptr;
  };
  reserveFor(dlg.controls, children, is_control);
  int read = 0;
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    if (!is_control(node)) continue;
    const int type = lookupCode(kControlTypes, TemplateText::Name(xml, node));
    UICTRL c;
    c.type = type;
    CopyAttr(xml, node, "Name", c.name, sizeof(c.name), kNameChars);
    c.x = IntAttr(xml, node, "x", 0);
    c.y = IntAttr(xml, node, "y", 0);
    c.w = IntAttr(xml, node, "w", 0);
    c.h = IntAttr(xml, node, "h", 0);
    CopyAttr(xml, node, "Condition", c.condition, sizeof(c.condition), kTextChars);
    CopyAttr(xml, node, "Details", c.details, sizeof(c.details), kTextChars);
    // The content is kept at full length, unlike the fixed-size strings of the record, which are
    // cut at their limits.
    c.content = controlContent(TemplateText::Text(xml, node));
    // The second argument tells horizontal from vertical: "top" as HAlign is not recognised and
    // gives 0. The third allows centring, which buttons switch off.
    c.hAlign = Wizard::Alignment(xml.ParVal(node, "HAlign"), true, true);
    c.vAlign = Wizard::Alignment(xml.ParVal(node, "VAlign"), false, true);
    c.bkgColour = Wizard::AttrColour(xml.ParVal(node, "BkgColour"), theme);
    c.fgColour = Wizard::AttrColour(xml.ParVal(node, "FgColour"), theme);
    dlg.controls.Add(c);
    ++read;
  }
  return read;
}

// Besides x and y, a button needs a label that is not empty. The returned count leaves out dropped
// buttons, so a page with only such buttons can still get the default furniture.
int Installer::ExtractButtonsInfo(DLGINFO& dlg) {
  PList<int> children(16);
  xml.GetChildren(dlg.node, &children);
  auto is_button = [&](int node) {
    const char* text = TemplateText::Text(xml, node);
    return strcasecmp(TemplateText::Name(xml, node), "Button") == 0 && text != nullptr &&
           text[0] != '\0' && xml.ParVal(node, "x") != nullptr && xml.ParVal(node, "y") != nullptr;
  };
  reserveFor(dlg.buttons, children, is_button);
  int read = 0;
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    if (!is_button(node)) continue;
    const char* text = TemplateText::Text(xml, node);
    BUTTONINFO b;
    std::memset(&b, 0, sizeof(b));
    tutils_strcpy_n(b.label, text, kNameChars + 1);
    CopyAttr(xml, node, "Condition", b.condition, sizeof(b.condition), kTextChars);
    if (CopyAttr(xml, node, "Action", b.action, sizeof(b.action), kTextChars))
      b.flags |= Wizard::kButtonAction;
    b.dialogShift = IntAttr(xml, node, "DialogShift", 0);
    // DialogShift='0' is the same as no attribute and sets no flag.
    if (b.dialogShift != 0) b.flags |= Wizard::kButtonShift;
    // For these three switches only the value 1 counts as on, so LinkStyle='2' leaves the flag
    // off.
    if (IntAttr(xml, node, "LinkStyle", 0) == 1) b.flags |= Wizard::kButtonLinkStyle;
    if (IntAttr(xml, node, "Disableable", 0) == 1) b.flags |= Wizard::kButtonDisableable;
    if (IntAttr(xml, node, "Default", 0) == 1) b.flags |= Wizard::kButtonDefault;
    b.x = IntAttr(xml, node, "x", 0);
    b.y = IntAttr(xml, node, "y", 0);
    b.w = IntAttr(xml, node, "w", 80);
    b.h = IntAttr(xml, node, "h", 30);
    b.hAlign = Wizard::Alignment(xml.ParVal(node, "HAlign"), true, false);
    b.vAlign = Wizard::Alignment(xml.ParVal(node, "VAlign"), false, false);
    b.bkgColour = Wizard::AttrColour(xml.ParVal(node, "BkgColour"), theme);
    b.fgColour = Wizard::AttrColour(xml.ParVal(node, "FgColour"), theme);
    b.activeBkgColour = Wizard::AttrColour(xml.ParVal(node, "ActiveBkgColour"), theme);
    b.activeFgColour = Wizard::AttrColour(xml.ParVal(node, "ActiveFgColour"), theme);

    // The standard names win over the attributes.
    const char* name = xml.ParVal(node, "Name");
    // This block has to stay after the attributes, because it overwrites them: Name='Next' with
    // DialogShift='-1' ends with a shift of 1. Flags are only added, so a flag set by an attribute
    // survives.
    if (name != nullptr) {
      if (strcasecmp(name, "Next") == 0) {
        b.flags |= Wizard::kButtonShift | Wizard::kButtonDefault;
        b.dialogShift = 1;
      } else if (strcasecmp(name, "Back") == 0) {
        b.flags |= Wizard::kButtonShift;
        b.dialogShift = -1;
      } else if (strcasecmp(name, "Cancel") == 0 || strcasecmp(name, "Help") == 0) {
        b.flags |= Wizard::kButtonAction;
        tutils_strcpy_n(b.action, strcasecmp(name, "Cancel") == 0 ? "Cancel" : "Help",
                        sizeof(b.action));
      } else if (strcasecmp(name, "Customize") == 0) {
        // Customize and Express both run an action and shift the dialog. They differ in direction,
        // 1 against -1, and in the value in the action text.
        b.flags |= Wizard::kButtonShift | Wizard::kButtonAction;
        b.dialogShift = 1;
        tutils_strcpy_n(b.action, "[CUSTOMIZE]='1'", sizeof(b.action));
      } else if (strcasecmp(name, "Express") == 0) {
        b.flags |= Wizard::kButtonShift | Wizard::kButtonAction;
        b.dialogShift = -1;
        tutils_strcpy_n(b.action, "[CUSTOMIZE]='0'", sizeof(b.action));
      }
    }
    dlg.buttons.Add(b);
    ++read;
  }
  return read;
}

// Each child of the TaskList element becomes a task, and its tag name is what later selects the
// sub-dialog. Returns -1 without a TaskList and 0 otherwise, even if the list is empty.
int Installer::ExtractTaskListInfo(DLGINFO& dlg) {
  const int list = TemplateText::FindChildNoCase(xml, dlg.node, "TaskList");
  if (list < 0) return -1;
  PList<int> items(16);
  xml.GetChildren(list, &items);
  dlg.tasks.Reserve(dlg.tasks.Count() + items.Count());
  for (int i = 0; i < items.Count(); ++i) {
    const int node = items[i];
    TASKINFO t;
    std::memset(&t, 0, sizeof(t));
    t.status = TASK_UNREACHED;
    tutils_strcpy_n(t.name, TemplateText::Name(xml, node), kNameChars + 1);
    CopyAttr(xml, node, "CurrentLabel", t.currentLabel, sizeof(t.currentLabel), kTextChars);
    CopyAttr(xml, node, "FinishLabel", t.finishLabel, sizeof(t.finishLabel), kTextChars);
    CopyAttr(xml, node, "UnreachedLabel", t.unreachedLabel, sizeof(t.unreachedLabel),
             kTextChars);
    // This condition has the shorter limit of 199 characters, while EnableCondition and the labels
    // may have 511.
    CopyAttr(xml, node, "ShowCondition", t.showCondition, sizeof(t.showCondition), kNameChars);
    CopyAttr(xml, node, "EnableCondition", t.enableCondition, sizeof(t.enableCondition),
             kTextChars);
    dlg.tasks.Add(t);
  }
  return 0;
}

// Returns -1 if the page lacks the HasSubDialogs flag or a task list, otherwise the number of
// buttons read in its sub-dialogs. Without a SubDialogs element that is 0, and the tasks stay in
// the record. Sub-dialogs are not searched for further levels.
int Installer::ExtractSubDialogsInfo(DLGINFO& dlg, int uninstall) {
  if (!(dlg.flags & DLG_HASSUBDIALOGS)) return -1;
  if (ExtractTaskListInfo(dlg) != 0) return -1;
  const int section = TemplateText::FindChildNoCase(xml, dlg.node, "SubDialogs");
  int buttons = 0;
  if (section < 0) return 0;
  // Sub-dialogs follow the task list's order; one without a task item is
  // never read. Each task takes the first sub-dialog of its name, ignoring
  // case; one look-up table keeps long task lists linear.
  PList<int> children(16);
  xml.GetChildren(section, &children);
  std::unordered_map<std::string, int> by_name;
  by_name.reserve(static_cast<size_t>(children.Count()));
  for (int i = 0; i < children.Count(); ++i) {
    if (children[i] <= section) continue;  // only what follows the section, as in the file
    // emplace leaves an existing key as it is, which is what makes the first sub-dialog of a name
    // win.
    by_name.emplace(lowerCase(TemplateText::Name(xml, children[i])), children[i]);
  }
  std::vector<int> pages;
  // A task without a sub-dialog is passed over, so task and sub-dialog indexes can differ. Two
  // tasks of the same name each get their own record, read from the same node.
  for (int i = 0; i < dlg.tasks.Count(); ++i) {
    auto found = by_name.find(lowerCase(dlg.tasks[i].name));
    if (found != by_name.end()) pages.push_back(found->second);
  }
  dlg.subDialogs.Reserve(dlg.subDialogs.Count() + static_cast<int>(pages.size()));
  for (int node : pages) {
    DLGINFO sub;
    buttons += readPage(*this, node, sub, uninstall);
    dlg.subDialogs.Add(std::move(sub));
  }
  return buttons;
}

// Returns the number of triggers kept, which can be lower than the number of Trigger elements.
int Installer::ExtractTriggersInfo(DLGINFO& dlg) {
  PList<int> children(16);
  xml.GetChildren(dlg.node, &children);
  auto is_trigger = [&](int node) { return strcasecmp(TemplateText::Name(xml, node), "Trigger") == 0; };
  reserveFor(dlg.triggers, children, is_trigger);
  int read = 0;
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    if (!is_trigger(node)) continue;
    TRIGGER_INFO t;
    std::memset(&t, 0, sizeof(t));
    t.evaluateOn = tokenBits(kTriggerTimes, xml.ParVal(node, "EvaluateOn"));
    // A trigger that names no known time would never be due, so it is dropped without a message.
    if (t.evaluateOn == 0) continue;
    const char* type = xml.ParVal(node, "Type");
    t.kind = 0;
    if (type != nullptr) {
      int kind = lookupCode(kTriggerKinds, type);
      // An unknown type is reported and then treated as VarChange, which means that it needs a
      // Value like every trigger of kind 0.
      if (kind < 0) {
        logLine("WARNING: Unrecognized trigger type = %s (Parent dlg name: %s)", type, dlg.name);
        kind = 0;
      }
      t.kind = kind;
    }
    const bool has_value =
        CopyAttr(xml, node, "Value", t.value, sizeof(t.value), kTriggerTextChars);
    // VarChange without a Value is dropped. The other kinds may do without one, so a
    // VarRecalculation with only a Variable is kept.
    if (t.kind == 0 && !has_value) continue;
    CopyAttr(xml, node, "Variable", t.variable, sizeof(t.variable), kTriggerTextChars);
    CopyAttr(xml, node, "Condition", t.condition, sizeof(t.condition), kTextChars);
    dlg.triggers.Add(t);
    ++read;
  }
  return read;
}
