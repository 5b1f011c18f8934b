// File modifications: the rewrite and its undo, description files (good
// and damaged), one modification on disk, and the template sections.
#include "file_modifications.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "log_collector.h"
#include "template_test_engine.h"

namespace {

using engine_test::readFile;

// Exercises the add-after rewrite from the inside out: first the string functions, then
// description parsing from memory, then an engine working on files in a temporary root. The first
// table feeds the result of adding into removing, so each row checks a round trip. On disk the
// link is a text record: doModifyFile changes the file and fills out_, and undoModifyFile takes a
// text of that form to reverse it.
LineArray lines(std::initializer_list<const char*> texts) {
  LineArray a;
  for (const char* t : texts) a.add(t);
  return a;
}

// A front-end that keeps the file-list lines.
class ListUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  void StartDecompress() override { ++starts; }
  void EndDecompress(const char* line, bool) override {
    if (line != nullptr) list.push_back(line);
  }
  int starts = 0;
  std::vector<std::string> list;
};

// Matching resumes after the lines an occurrence used: on Q, Q, Q the two-line anchor takes the
// first two, X follows them, and the one Q left is too short to match. The NUL row passes explicit
// lengths because a string built from the bare literal would end at the NUL.
TEST(FileModificationRewrite, AddAndRemoveAfterAnchors) {
  const std::string long_a(2000, 'a');
  // Both lines share their first 1,500 bytes. A compare that stopped at 1,024, say, would take
  // long_b for the anchor and put an X after it too.
  const std::string long_b = long_a.substr(0, 1500) + "b";
  struct Case {
    const char* name;
    std::string file;
    LineArray anchor;
    LineArray added;
    std::string modified;  // after adding
    // Not always the same as file: a last line without LF gains one in the rewrite, and the undo
    // keeps it.
    std::string undone;    // after removing from `modified`
  } cases[] = {
      {"every occurrence", "P\nQ\nR\nQ\n", lines({"Q"}), lines({"X"}), "P\nQ\nX\nR\nQ\nX\n",
       "P\nQ\nR\nQ\n"},
      {"two-line anchor only where both follow", "A\nC\nA\nB\nB\n", lines({"A", "B"}),
       lines({"X", "Y"}), "A\nC\nA\nB\nX\nY\nB\n", "A\nC\nA\nB\nB\n"},
      {"occurrences do not overlap", "Q\nQ\nQ\n", lines({"Q", "Q"}), lines({"X"}),
       "Q\nQ\nX\nQ\n", "Q\nQ\nQ\n"},
      {"CR LF lines do not match an anchor without CR", "P\r\nQ\r\n", lines({"Q"}),
       lines({"X"}), "P\r\nQ\r\n", "P\r\nQ\r\n"},
      {"last line gets its LF", "P\nQ", lines({"Q"}), lines({"X"}), "P\nQ\nX\n", "P\nQ\n"},
      {"fewer lines than the anchor", "A\n", lines({"A", "B"}), lines({"X"}), "A\n", "A\n"},
      {"empty file", "", lines({"A"}), lines({"X"}), "", ""},
      {"long lines compared whole", long_b + "\n" + long_a + "\n", lines({long_a.c_str()}),
       lines({"X"}), long_b + "\n" + long_a + "\nX\n", long_b + "\n" + long_a + "\n"},
      {"NUL bytes pass through", std::string("a\0b\nQ\n", 6), lines({"Q"}), lines({"X"}),
       std::string("a\0b\nQ\nX\n", 8), std::string("a\0b\nQ\n", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string modified = AddLinesAfterAnchor(SplitFileLines(c.file), c.anchor, c.added);
    EXPECT_TRUE(modified == c.modified);
    EXPECT_TRUE(RemoveLinesAfterAnchor(SplitFileLines(modified), c.anchor, c.added) == c.undone);
  }
}

TEST(FileModificationRewrite, UndoLeavesHandEditedPlacesAlone) {
  const LineArray q = lines({"Q"});
  const LineArray x = lines({"X"});
  // X removed by hand: nothing to take away.
  EXPECT_EQ(RemoveLinesAfterAnchor(SplitFileLines("P\nQ\nR\n"), q, x), "P\nQ\nR\n");
  // The first anchor lost its X, the second still has it.
  EXPECT_EQ(RemoveLinesAfterAnchor(SplitFileLines("Q\nQ\nX\nR\n"), q, x), "Q\nQ\nR\n");
  // An X that follows no anchor is not the installation's.
  EXPECT_EQ(RemoveLinesAfterAnchor(SplitFileLines("X\nP\nX\n"), q, x), "X\nP\nX\n");
}

// 99999999999 does not fit an int and fails as a count; 2147483647 fits and fails because the
// bytes end after one line. In the second row the words after 2 are dropped, the TAB and plus sign
// before 1 are accepted, and X counts as a line without LF.
TEST(FileModificationDescription, Counts) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    int anchor_count;
    int added_count;
  } cases[] = {
      {"plain", "1\nQ\n1\nX\n", true, 1, 1},
      {"white space, newlines and trailing words", "\n  2 anchor lines\nA\nB\n\t+1\nX", true, 2,
       1},
      {"a CR belongs to the line", "1\r\nQ\r\n0\r\n", true, 1, 0},
      {"negative count", "-1\nQ\n1\nX\n", false, 0, 0},
      {"count larger than the file", "2147483647\nQ\n", false, 0, 0},
      {"count beyond int", "99999999999\nQ\n1\nX\n", false, 0, 0},
      {"no count", "Q\n1\nX\n", false, 0, 0},
      {"no second count", "1\nQ\n", false, 0, 0},
      {"short added block", "1\nQ\n3\nX\nY\n", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = ModificationFileInfoAddAfter::FromBytes(c.text);
    EXPECT_EQ(info.read(), c.ok);
    // A failed read may leave lines in the blocks, so the zero counts of failing rows are fillers.
    if (c.ok) {
      EXPECT_EQ(info.anchorLines.count(), c.anchor_count);
      EXPECT_EQ(info.addedLines.count(), c.added_count);
    }
  }
  auto info = ModificationFileInfoAddAfter::FromBytes("1\r\nQ\r\n1\r\nX\r\n");
  ASSERT_TRUE(info.read());
  // The CR after a count is dropped with the rest of that line; the one after Q stays, so this
  // anchor matches only lines that carry a CR.
  EXPECT_EQ(info.anchorLines.line(0), "Q\r");
  EXPECT_EQ(info.addedLines.line(0), "X\r");
}

TEST(FileModificationDescription, EveryCutOfAValidDescription) {
  const std::string valid = "2\nfirst anchor\nsecond\n3\nadd 1\nadd 2\nadd 3\n";
  // The last line starts at byte 36 of 42. A cut at 36 leaves two of three added lines and fails;
  // at 37 the single byte "a" is the third line.
  const size_t last_line = valid.rfind("add 3");
  for (size_t cut = 0; cut < valid.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto info = ModificationFileInfoAddAfter::FromBytes(valid.substr(0, cut));
    // A description may end without LF, so only a cut that removes a whole
    // line is noticed.
    EXPECT_EQ(info.read(), cut > last_line);
  }
}

class FileModificationOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { engine_.InitErrorLog(&errors_); }
  std::string description(const std::string& text) { return root_.write("desc.txt", text); }

  engine_test::TempRoot root_;
  TemplateTestEngine engine_;
  LogCollector errors_;
  ListUI ui_;
  char out_[4096] = "";
};

TEST_F(FileModificationOnDisk, AddsRecordsAndUndoes) {
  const std::string target = root_.write("app.conf", "P\nQ\nR\nQ");
  // The commit renames a copy over the file, so the mode has to be carried over; 0600 differs from
  // the common default 0644.
  chmod(target.c_str(), 0600);
  const std::string desc = description("1\nQ\n1\nX\n");
  ASSERT_TRUE(engine_.doModifyFile(target.c_str(), desc.c_str(), MODIFY_ADDAFTER, out_,
                                   sizeof(out_), &ui_));
  EXPECT_EQ(readFile(target), "P\nQ\nX\nR\nQ\nX\n");
  // The record names the description by path and holds none of its lines, so the undo needs that
  // file to be there still.
  EXPECT_EQ(std::string(out_), "ADDAFTER\t" + target + "\t" + desc);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ui_.list, std::vector<std::string>{"Modifying " + target});
  EXPECT_EQ(errors_.GetCount(), 0);

  // The uninstall hands over the text with runs of TABs, any case.
  std::string entry = "addafter\t\t" + target + "\t" + desc;
  ASSERT_TRUE(engine_.undoModifyFile(&entry[0], &ui_));
  EXPECT_EQ(readFile(target), "P\nQ\nR\nQ\n");
  EXPECT_EQ(ui_.list.back(), "Undoing modifications to " + target);
}

// The smallest damage is the hardest to notice: without its last byte the text still has three
// fields, but the description path ends in desc.tx, which does not exist.
TEST_F(FileModificationOnDisk, EveryCutOfTheUndoTextLeavesTheFile) {
  const std::string target = root_.write("app.conf", "Q\nX\n");
  const std::string desc = description("1\nQ\n1\nX\n");
  const std::string full = "ADDAFTER\t" + target + "\t" + desc;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string entry = full.substr(0, cut);
    EXPECT_FALSE(engine_.undoModifyFile(&entry[0], nullptr));
    EXPECT_EQ(readFile(target), "Q\nX\n");
  }
  std::string entry = full;
  EXPECT_TRUE(engine_.undoModifyFile(&entry[0], nullptr));
  EXPECT_EQ(readFile(target), "Q\n");
}

// The empty-anchor description is readable, a count of 0 and then one added line, so the refusal
// has to come from doModifyFile and not from read().
TEST_F(FileModificationOnDisk, FailuresTouchNothing) {
  // The missing final LF is a detector: a rewrite ends every line in LF, so even one that added
  // nothing would change these bytes.
  const std::string target = root_.write("app.conf", "P\nQ");
  const std::string missing_file = root_.file("absent.conf");
  struct Case {
    const char* name;
    std::string path;
    std::string desc_text;  // empty: no description file
  } cases[] = {
      {"description missing", target, ""},
      {"description damaged", target, "1\nQ\n"},
      {"empty anchor", target, "0\n1\nX\n"},
      {"file to modify missing", missing_file, "1\nQ\n1\nX\n"},
      {"file to modify is a directory", root_.path(), "1\nQ\n1\nX\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the description of the pass before, so a row with empty desc_text finds none
    // wherever it stands in the table.
    unlink(root_.file("desc.txt").c_str());
    const std::string desc =
        c.desc_text.empty() ? root_.file("desc.txt") : description(c.desc_text);
    ui_.list.clear();
    EXPECT_FALSE(engine_.doModifyFile(c.path.c_str(), desc.c_str(), MODIFY_ADDAFTER, out_,
                                      sizeof(out_), &ui_));
    EXPECT_STREQ(out_, "");
    EXPECT_EQ(ui_.list, std::vector<std::string>{"FAILED : Modifying " + c.path});
    EXPECT_EQ(readFile(target), "P\nQ");
  }
  EXPECT_EQ(access(missing_file.c_str(), F_OK), -1);
  EXPECT_EQ(access((missing_file + ".lock").c_str(), F_OK), -1);
  EXPECT_EQ(errors_.GetCount(), 5);

  // Undo texts that are not a modification.
  for (std::string entry : {"", "REMOVE\tx\ty", "ADDAFTER", "ADDAFTER\tonly-path"}) {
    SCOPED_TRACE(entry);
    EXPECT_FALSE(engine_.undoModifyFile(&entry[0], nullptr));
  }
  // Another command does nothing and succeeds.
  EXPECT_TRUE(engine_.doModifyFile(target.c_str(), "", static_cast<ModifyFileAction>(2), out_,
                                   sizeof(out_), nullptr));
}

// c.conf is named three times and must stay unchanged: under the false condition 1==0, with the
// command Replace, and after the missing.conf entry of the same section. b.conf in the next
// section is still modified, so a failed entry does not end the whole run.
TEST_F(FileModificationOnDisk, TemplateSections) {
  const std::string a = root_.write("a.conf", "Q\n");
  const std::string b = root_.write("b.conf", "Q\n");
  const std::string c = root_.write("c.conf", "Q\n");
  const std::string desc = description("1\nQ\n1\nX\n");
  engine_.SetVar("ROOT", root_.path().c_str());
  engine_.load(
      "<QuarnGroupInstallation>"
      "<ModifyFiles Condition=\"1==0\"><File Path=\"[ROOT]/c.conf\" Command=\"AddAfter\">" +
      desc +
      "</File></ModifyFiles>"
      "<ModifyFiles>"
      "<File Path=\"[ROOT]//a.conf\" Command=\"addafter\">" + desc + "</File>"
      "<File Path=\"[ROOT]/c.conf\" Command=\"Replace\">" + desc + "</File>"
      "<File Path=\"[ROOT]/missing.conf\" Command=\"AddAfter\">" + desc + "</File>"
      "<File Path=\"[ROOT]/c.conf\" Command=\"AddAfter\">" + desc + "</File>"
      "</ModifyFiles>"
      "<ModifyFiles><file Path=\"[ROOT]/b.conf\" Command=\"AddAfter\">" + desc +
      "</file></ModifyFiles>"
      "</QuarnGroupInstallation>");
  engine_test::LinesConsole log;
  EXPECT_EQ(engine_.ModifyFiles(log, nullptr), 1);
  // Only the two entries that succeeded are logged, each as MODIFYFILE and the three fields of an
  // undo record, with the command in capitals and the doubled slash made single.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"MODIFYFILE\tADDAFTER\t" + a + "\t" + desc,
                                                 "MODIFYFILE\tADDAFTER\t" + b + "\t" + desc}));
  EXPECT_EQ(readFile(a), "Q\nX\n");
  EXPECT_EQ(readFile(b), "Q\nX\n");
  EXPECT_EQ(readFile(c), "Q\n");
  // Without a front-end nothing reaches the error collector.
  EXPECT_EQ(errors_.GetCount(), 0);
}

}  // namespace
