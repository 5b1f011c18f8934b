// Test helper: a front-end that writes every navigation callback it gets
// as one line of text, so a test can compare whole sequences.
#ifndef TOLVA_NAVIGATION_TEST_UI_H
#define TOLVA_NAVIGATION_TEST_UI_H

#include <string>
#include <vector>

#include "InstallerUI.h"

// Turns the callbacks it overrides into text lines appended to one shared vector, in the order
// they arrive, so tests compare both content and sequence. Dialog and sub-dialog indexes are
// written as "d s", with -1 kept as a number. StartUI and IsGUIInstaller leave no line; they only
// answer. A test usually calls take() after its setup steps, so that the next comparison starts
// from an empty record.
class NavigationTestUI : public InstallerUI {
 public:
  explicit NavigationTestUI(int gui = 0) : gui_(gui) {}

  int StartUI() override { return 0; }
  void SetDlg(int d) override { add("SetDlg " + std::to_string(d)); }
  void SetSubDlg(int d, int s) override { add("SetSubDlg " + pos(d, s)); }
  void UpdateValidation(int d, int s) override { add("UpdateValidation " + pos(d, s)); }
  void ShowUIElements(int d, int s, bool show) override {
    // Showing page 1 -1 gives "Show 1 -1"; hiding it gives "Show 1 -1 hide".
    add("Show " + pos(d, s) + (show ? "" : " hide"));
  }
  void NBeginDialog(int d) override { add("NBeginDialog " + std::to_string(d)); }
  void NBeginSubDialog(int d, int s) override { add("NBeginSubDialog " + pos(d, s)); }
  void NEndDialog(int d) override { add("NEndDialog " + std::to_string(d)); }
  void NEndSubDialog(int d, int s) override { add("NEndSubDialog " + pos(d, s)); }
  void ClearTasks() override { add("ClearTasks"); }
  void ClearSubCtrls() override { add("ClearSubCtrls"); }
  void RetainSubCtrl(const char* name) override { add(std::string("Retain ") + name); }
  int ConfirmCancel() override {
    add("ConfirmCancel");
    return confirm;
  }
  void EndDecompress(const char* line, bool refresh) override {
    // Null gets its own text because a std::string cannot be built from a null pointer.
    // EndDecompress(nullptr, true) is recorded as "List (null) +", where the plus marks a refresh.
    add(std::string("List ") + (line != nullptr ? line : "(null)") + (refresh ? " +" : ""));
  }
  void ClearList() override { add("ClearList"); }
  int IsGUIInstaller() override { return gui_; }
  void SetTask(const char* name, const char* label, TASKSTATUS status) override {
    add("Task " + std::string(name) + " '" + label + "' " + std::to_string(status));
  }
  void ShowHelp(const char* url) override { add(std::string("Help ") + (url ? url : "")); }

  // The calls since the last take(), and forgets them.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    // Swapping with an empty vector hands over the lines and clears the record in one step.
    out.swap(calls);
    return out;
  }
  // The pages shown (Show lines) since the last take(), without the rest.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      // Drops the five characters of "Show ", so "Show 2 -1" becomes "2 -1"; hide lines match too
      // and keep their suffix. The record itself stays intact.
      if (c.compare(0, 5, "Show ") == 0) out.push_back(c.substr(5));
    }
    return out;
  }

  std::vector<std::string> calls;
  // Answer ConfirmCancel gives; a test can set it beforehand.
  int confirm = 1;

 private:
  static std::string pos(int d, int s) { return std::to_string(d) + " " + std::to_string(s); }
  void add(const std::string& line) { calls.push_back(line); }
  int gui_;
};

#endif  // TOLVA_NAVIGATION_TEST_UI_H
