// Fuzz harness: an install template from arbitrary bytes, its dialogs read
// and then walked by a front-end that presses Next, Back, buttons and task
// list updates in an order derived from the same bytes. Any template must
// give a walk that ends: no crash, no over-read, no endless search. Programs
// the template would run (trigger actions) are refused by the harness's
// engine, so no input reaches the system.
#include <cstdint>
#include <cstring>
#include <string>

#include "template_test_engine.h"

namespace {

class WalkEngine : public TemplateTestEngine {
 public:
  bool runProgram(const char*, const char*, unsigned, const char*, InstallerUI*,
                  unsigned) const override {
    return false;
  }
  bool copyFile(const char*, const char*) override { return false; }
  bool terminateApp(const char*, bool) override { return false; }
};

class QuietUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  int ConfirmCancel() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  WalkEngine engine;
  engine.load(std::string(reinterpret_cast<const char*>(data), size));
  engine.ExtractControlVariableNames();
  if (engine.ExtractDialogsInfo(0) != 0) return 0;

  // Moves from a hash of the input, so every template gets its own walk.
  uint64_t state = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 1099511628211ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<unsigned>(state >> 32);
  };

  QuietUI ui;
  engine.EvSetDlg(0, &ui);
  for (int move = 0; move < 200; ++move) {
    int dlg = engine.GetCurDlg();
    int sub = engine.GetCurSubDlg();
    unsigned r = next();
    switch (r % 9) {
      case 0:
      case 1:
        engine.EvNext(&ui, static_cast<int>(r >> 8) % 4);
        break;
      case 2:
        engine.EvBack(&ui, static_cast<int>(r >> 8) % 3);
        break;
      case 3: {
        int count = engine.GetDlgButtonCount(dlg, sub);
        if (count > 0) {
          const BUTTONINFO* b = engine.GetDlgButton(dlg, static_cast<int>((r >> 8) % count), sub);
          engine.PerformButtonAction(&ui, b->action);
          engine.PerformButtonDlgShift(&ui, b->dialogShift);
        }
        break;
      }
      case 4:
        engine.EvSetDlg(static_cast<int>((r >> 8) % 8) - 1, &ui);
        break;
      case 5:
        engine.EvSetSubDlg(dlg, static_cast<int>((r >> 8) % 6) - 1, &ui);
        break;
      case 6:
        engine.evaluateTriggers(static_cast<TRIGGER_EVALUATION>(1 << ((r >> 8) % 3)), dlg, sub);
        break;
      case 7:
        engine.UpdateTaskList(&ui);
        engine.UpdateTaskListItem(&ui, dlg, static_cast<int>((r >> 8) % 6) - 1,
                                  static_cast<TASKSTATUS>((r >> 12) % 8));
        break;
      case 8:
        engine.GetDialogConditionEval(&ui);
        break;
    }
    // A finished or failed wizard starts over, so long inputs keep walking.
    if (engine.GetStateFinish() != 0 && (r & 1) != 0) engine.EvSetDlg(0, &ui);
  }
  return 0;
}
