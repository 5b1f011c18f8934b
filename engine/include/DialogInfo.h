// The dialog model the engine reads from the install template and hands to
// front-ends: dialogs and sub-dialogs with their controls, input fields,
// buttons, task items and triggers. These are fixed-size records read by
// separately built programs: keep the field order, types and sizes.
#ifndef TOLVA_DIALOG_INFO_H
#define TOLVA_DIALOG_INFO_H

#include <memory>

#include "InstallerTheme.h"
#include "InstallerUI.h"
#include "char_string.h"
#include "table.h"

// 1 while a page action runs, 0 otherwise.
typedef int SETTINGSTATE;

enum TRIGGER_EVALUATION {
  TRIGGER_START = 1,
  TRIGGER_DYNAMIC = 2,
  TRIGGER_END = 4
};

// Bits of DLGINFO::flags, from the Special attribute.
enum DLGTYPE {
  DLG_BADFINISH = 1,
  DLG_HASSUBDIALOGS = 2,
  DLG_AUTONEXT = 4,
  DLG_FINISH = 8,
  DLG_WEAKCONDITION = 16
};

// A page condition object (running applications); defined by the wizard.
class DlgCondition;

struct UICTRL {
  char name[200];
  int type;  // 10 Text .. 18 SlideShow
  int x, y, w, h;
  char condition[512];
  char details[512];
  TUtils::CharString content;
  int hAlign, vAlign;
  THEMECOLOURVALUE bkgColour, fgColour;
};

struct FIELDINFO {
  char label[200];
  char variable[200];
  int type;  // 30 Directory, 31 CheckBox, 32 RadioButtons, 34 InstallParameter
  int x, y;
  char content[512];
  char condition[512];
  int w, h;
  char description[512];
  char enable[512];
  char validationVariable[512];
  int hAlign, vAlign;
  THEMECOLOURVALUE bkgColour;
  THEMECOLOURVALUE labelColour;
  THEMECOLOURVALUE inputBkgColour, inputFgColour;
  THEMECOLOURVALUE buttonBkgColour, buttonFgColour;
  THEMECOLOURVALUE invalidBkgColour, invalidFgColour;
};

struct BUTTONINFO {
  char label[200];
  char condition[512];
  char action[512];
  int dialogShift;
  int flags;  // 1 shift, 2 action, 4 link style, 8 disableable, 16 default
  int x, y, w, h;
  int hAlign, vAlign;
  THEMECOLOURVALUE bkgColour, fgColour, activeBkgColour, activeFgColour;
};

struct TASKINFO {
  TASKSTATUS status;
  char name[200];
  char currentLabel[512];
  char finishLabel[512];
  char unreachedLabel[512];
  char showCondition[512];
  char enableCondition[512];
};

struct TRIGGER_INFO {
  int evaluateOn;  // TRIGGER_EVALUATION bits
  int kind;        // 0 VarChange, 1 RunActions, 2 VarReset, 3 VarRecalculation
  char variable[1024];
  char value[1024];
  char condition[512];
};

struct DLGINFO {
  char name[200];
  int node;
  int width, height;
  THEMECOLOURVALUE bkgColour, fgColour;
  int flags;  // DLGTYPE bits
  std::shared_ptr<DlgCondition> conditionObject;
  char condition[512];
  TUtils::Table<FIELDINFO, 16> fields;
  TUtils::Table<UICTRL, 16> controls;
  TUtils::Table<BUTTONINFO, 16> buttons;
  TUtils::Table<TASKINFO, 16> tasks;
  TUtils::Table<DLGINFO, 16> subDialogs;
  TUtils::Table<TRIGGER_INFO, 16> triggers;
  TUtils::Table<TUtils::CharString, 100> retainedControls;
};

#endif  // TOLVA_DIALOG_INFO_H
