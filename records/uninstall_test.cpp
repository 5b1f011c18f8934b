// The uninstall from an action log: which entries it reads, what it
// removes and keeps, its messages and error state; the wildcards'
// limits; the integrated removal of a previous installation; and the
// previous-installation backup that a revert restores.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backup_file.h"
#include "fault_file_system.h"
#include "install_test_support.h"
#include "log_collector.h"
#include "tutils_string.h"

namespace {

using install_test::InstallEngine;
using install_test::ProgressUI;
using install_test::slurp;
using install_test::snapshot;
using install_test::Template;
using install_test::Tree;

// Counts the platform operations the uninstall hands entries to.
class UninstallEngine : public InstallEngine {
 public:
  // Keeps the text that follows the ENV tag, in log order, and changes nothing on the machine.
  // UnInstall ignores the result, so returning false here would not make the run fail.
  bool unregisterEnvVar(const char* entry, InstallerUI*) override {
    envEntries.push_back(entry);
    return true;
  }
  // UnInstall gets here after the directory pass, and only if the log held at least one ENV entry,
  // so a single run adds 0 or 1 to the counter.
  bool updateOSEnvironment() override {
    ++envUpdates;
    return true;
  }
  // callUninstaller asks this before each removal, so a name a test leaves out of the set is
  // neither uninstalled nor unregistered.
  bool IsInstalled(char* name) override { return installed.count(name) != 0; }
  // Records the call first, so a failing name is listed too. callUninstaller ORs the results: one
  // -1 makes the total nonzero (-1 | 0 is -1) but does not stop the removals that follow.
  int runIntegratedUninstall(InstallerUI*, const char* name) override {
    integrated.push_back(name);
    return name == failing ? -1 : 0;
  }
  // callUninstaller calls this for legacy names only, right after their removal and whatever its
  // result was; the product's own name is left registered.
  bool unregisterApplication(const char* name) override {
    unregistered.push_back(name);
    return true;
  }
  // The lists keep the order of the calls, because the tests compare them as whole sequences.
  std::vector<std::string> envEntries, integrated, unregistered;
  std::set<std::string> installed;
  // The name whose integrated uninstall reports failure; left empty, it matches none of the names
  // the tests use.
  std::string failing;
  int envUpdates = 0;
};

// Each test builds files in the staging folder, writes a log that names them and runs an engine on
// it. Logs and archives are kept under root_ but outside stage_, so a snapshot of the stage does
// not contain them.
class UninstallTest : public install_test::StagedTest {
 protected:
  void dir(const std::string& rel) { ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0); }
  // Uses lstat, so a symbolic link counts as existing even when its target is missing.
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
  }
  // Writes the action log (lines joined with CR LF) and opens an engine
  // on it; [S] in a line stands for the staging folder.
  std::string writeLog(const std::vector<std::string>& lines) {
    std::string text;
    for (std::string l : lines) {
      // Each search starts again at the front of the line, so every [S] is replaced; a staging
      // path that itself contained [S] would keep this loop running forever.
      for (size_t at; (at = l.find("[S]")) != std::string::npos;) l.replace(at, 3, stage_);
      text += l + "\r\n";
    }
    // The name is fixed: a second writeLog in the same test overwrites the first log, so a test
    // that needs two must move one away.
    std::string p = root_.file("install.log");
    // Binary mode writes the CR LF endings exactly as they were joined, on any platform.
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return p;
  }
  bool open(UninstallEngine& engine, const std::vector<std::string>& lines,
            const std::string& sections = "") {
    // The log lines are written before openLog, since the engine reads them from the finished
    // file. Sections are extra template XML, such as the uninstall wildcards.
    if (!engine.openLog(writeLog(lines), Template(sections))) return false;
    // Lets a template refer to the staging folder as [STAGE], which is expanded when a wildcard's
    // Dest is read. Log lines use [S] instead, which writeLog has already replaced.
    engine.SetVar("STAGE", stage_.c_str());
    return true;
  }
  // An archive of the files as they are now, each paired with the
  // checksum of what an installation will put there (newText).
  std::string archive(const std::vector<std::string>& rels, const std::string& newText) {
    // Must be called while the files still hold their old contents; the tests write the new text
    // only afterwards. Finish comes before the path is returned, so the archive is complete when
    // an engine opens it.
    std::string p = root_.file("backup.dat");
    BackupFile out;
    out.CreateArchive(p.c_str());
    uint32_t sum = BackupFile::checkSum(newText.data(), newText.size());
    for (const auto& r : rels) out.addFile(path(r).c_str(), 520, sum, true);
    out.Finish();
    return p;
  }
};

// UnInstall looks for the first line that parses as a count and skips that many lines. With
// NUMVARS 1 the hidden entry is skipped as a variable. With NUMVARS 9 only two lines follow, so
// the block is not whole and reading restarts at the first line, as it does without any count;
// both files then go.
TEST_F(UninstallTest, EntriesStartAfterAWholeVariablesBlockOrAtTheFirstLine) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  // In each log the file a is recorded; where the block is whole, the
  // FILE line hidden inside it as a variable line must not be read.
  const Case cases[] = {
      {"whole block", {"t.xml", "b.dat", "NUMVARS\t1", "FILE\tCREATE\t[S]/hidden", "FILE\tCREATE\t[S]/a"}},
      {"no count line", {"t.xml", "b.dat", "FILE\tCREATE\t[S]/hidden", "FILE\tCREATE\t[S]/a"}},
      {"count too large", {"t.xml", "b.dat", "NUMVARS\t9", "FILE\tCREATE\t[S]/hidden", "FILE\tCREATE\t[S]/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file("a", "x");
    file("hidden", "x");
    UninstallEngine engine;
    ASSERT_TRUE(open(engine, c.lines));
    EXPECT_EQ(engine.UnInstall(nullptr, nullptr), 0);
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(exists("hidden"), std::string(c.name) == "whole block");
    // Clears what the whole-block case leaves behind, so each case starts from the same stage.
    std::remove(path("hidden").c_str());
  }
}

// An OVER entry is kept only if its path is among the archive's entry names. Without the archive,
// or with an archive that holds just the other file, that set lacks the path and the file is
// deleted like a created one.
TEST_F(UninstallTest, OverwrittenFilesStayWhenTheArchiveGaveThemBack) {
  struct Case {
    const char* name;
    bool withArchive;
    bool overInArchive;
    bool kept;
  };
  const Case cases[] = {
      {"restored from the archive", true, true, true},
      {"archive missing", false, false, false},
      {"not in the archive: nothing was there before", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file("over", "old");
    file("other", "o");
    std::string bak = archive({c.overInArchive ? "over" : "other"}, "new");
    if (!c.withArchive) std::remove(bak.c_str());
    // Plays the installation's part: the contents now match the checksum stored with the archived
    // old version.
    file("over", "new");
    UninstallEngine engine;
    ASSERT_TRUE(open(engine, {"t.xml", bak, "NUMVARS\t0", "FILE\tOVER\t[S]/over"}));
    EXPECT_EQ(engine.UnInstall(nullptr, nullptr), 0);
    EXPECT_EQ(exists("over"), c.kept);
    if (c.kept) {
      EXPECT_EQ(slurp(path("over")), "old");
    }
  }
}

// A failed restore ends UnInstall before it reads any log entry. That is why the error log holds
// exactly one line and the OVER entry does not delete the file.
TEST_F(UninstallTest, AnOldFileThatCannotBePutBackIsAnError) {
  file("over", "old");
  std::string bak = archive({"over"}, "new");
  file("over", "new");
  // Declared before the engine, which is given its address, so it is destroyed after the engine.
  TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
  UninstallEngine engine;
  ASSERT_TRUE(open(engine, {"t.xml", bak, "NUMVARS\t0", "FILE\tOVER\t[S]/over"}));
  engine.SetFileSystem(&fs);
  fs.FailAt(1, false, ENOSPC);  // the restore's first write to the disk
  EXPECT_EQ(engine.UnInstall(nullptr, nullptr), -1);
  EXPECT_EQ(engine.var("UNINSTALL_ERROR"), "1");
  ASSERT_EQ(engine.GetErrorLog()->GetCount(), 1);
  EXPECT_EQ(std::string(engine.GetErrorLog()->GetEntry(0)), "FAILED to restore " + path("over"));
  EXPECT_EQ(slurp(path("over")), "new");  // kept, so a second uninstall can still restore it
}

TEST_F(UninstallTest, MissingFilesAreFineUndeletableOnesAreErrors) {
  file("present", "x");
  UninstallEngine engine;
  file("afile", "x");
  // The empty second line means there is no backup archive, so the restore step is skipped. Two of
  // the entries name files that cannot exist: one is simply gone, the other lies below a regular
  // file.
  ASSERT_TRUE(open(engine, {"t.xml", "", "NUMVARS\t0", "FILE\tCREATE\t[S]/gone",
                            "FILE\tCREATE\t[S]/afile/under", "FILE\tCREATE\t[S]/present"}));
  ProgressUI ui;
  EXPECT_EQ(engine.UnInstall(&ui, nullptr), 0);
  // The unlink fails for a missing file too; it counts as missing because lstat then reports
  // ENOENT, or ENOTDIR for the path below afile. Neither sets the error state.
  EXPECT_TRUE(ui.hasLine("Missing " + path("gone")));
  EXPECT_TRUE(ui.hasLine("Missing " + path("afile/under")));  // a file where its folder would be
  EXPECT_TRUE(ui.hasLine("Delete " + path("present")));
  EXPECT_EQ(ui.destinations.back(), "The uninstall was successful.");
  EXPECT_EQ(engine.var("UNINSTALL_ERROR"), "");

  // A file that cannot be removed: failed, listed, UninstallError set,
  // also without a front-end.
  file("stuck", "x");
  TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
  UninstallEngine failing;
  ASSERT_TRUE(open(failing, {"t.xml", "", "NUMVARS\t0", "FILE\tCREATE\t[S]/stuck"}));
  failing.SetFileSystem(&fs);
  fs.FailAt(1, true, EPERM);
  // After the refused unlink lstat still finds the file, so it is not taken for missing, and the
  // retry for executables does not remove it either. That leaves the FAILED entry and the result
  // -1.
  EXPECT_EQ(failing.UnInstall(nullptr, nullptr), -1);
  EXPECT_TRUE(exists("stuck"));
  EXPECT_EQ(failing.var("UNINSTALL_ERROR"), "1");
  ASSERT_EQ(failing.GetErrorLog()->GetCount(), 1);
  EXPECT_EQ(std::string(failing.GetErrorLog()->GetEntry(0)), "FAILED to delete " + path("stuck"));
}

// The number in a DIR entry says how many levels, counted up from the named folder, the
// installation made. For opt/a/b/c with 2 levels, c and b go; a goes through its own entry, and
// opt is above every entry's levels.
TEST_F(UninstallTest, DirectoriesGoLastRecordedFirstAndNeverAboveTheirLevels) {
  dir("opt");  // existed before, stays even when left empty
  dir("opt/a");
  dir("opt/a/b");
  dir("opt/a/b/c");
  dir("opt/other");
  UninstallEngine engine;
  ASSERT_TRUE(open(engine, {"t.xml", "", "NUMVARS\t0", "DIR\t1\t[S]/opt/a/", "DIR\t2\t[S]/opt/a/b/c/",
                            "DIR\t1\t[S]/opt/other/"}));
  ProgressUI ui;
  EXPECT_EQ(engine.UnInstall(&ui, nullptr), 0);
  EXPECT_FALSE(exists("opt/a"));
  EXPECT_FALSE(exists("opt/other"));
  EXPECT_TRUE(exists("opt"));
  std::vector<std::string> removed;
  // Picks out the status lines for removed folders and strips the seven characters of the prefix,
  // leaving the paths in the order of removal.
  for (const auto& l : ui.lines)
    if (l.rfind("Remove ", 0) == 0) removed.push_back(l.substr(7));
  std::vector<std::string> expected = {path("opt/other"), path("opt/a/b/c"), path("opt/a/b"),
                                       path("opt/a")};
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(ui.progress.back(), 100);
  // Each DIR entry adds one to the total while the log is read, and one more step when its folder
  // is removed. With three entries the values are 0/4, 1/5, 2/6, then 3/6, 4/6 and 5/6, so the
  // percentage does not fall although the total grows.
  for (size_t i = 1; i < ui.progress.size(); ++i) EXPECT_GE(ui.progress[i], ui.progress[i - 1]);
}

TEST_F(UninstallTest, WildcardsStayInsideTheirFolder) {
  dir("w");
  dir("w/sub");
  file("w/a.tmp", "x");
  file("w/sub/b.tmp", "x");
  file("w/keep.txt", "x");
  dir("d");
  dir("d/empty");
  file("d/empty/c.tmp", "x");
  dir("off");
  file("off/d.tmp", "x");
  // The first four entries name an empty directory or the root; in //. the dot stands alone as a
  // path part and counts as the root too. The entry with a false Condition and the one without a
  // pattern are dropped before their directory is looked at.
  const std::string sections =
      "<UninstallWildcards>"
      "<W Dest=''>*</W>"
      "<W>*</W>"
      "<W Dest='/'>*.tmp</W>"
      "<W Dest='//.'>*.tmp</W>"
      "<W Dest='[STAGE]/w'>*.tmp</W>"
      "<W Dest='[STAGE]/d' DeleteDirs='1'>*.tmp</W>"
      "<W Dest='[STAGE]/off' Condition='0'>*.tmp</W>"
      "<W Dest='[STAGE]/w'></W>"
      "</UninstallWildcards>";
  UninstallEngine engine;
  ASSERT_TRUE(open(engine, {"t.xml", "", "NUMVARS\t0"}, sections));
  ProgressUI ui;
  EXPECT_EQ(engine.UnInstall(&ui, nullptr), 0);
  EXPECT_FALSE(exists("w/a.tmp"));
  EXPECT_FALSE(exists("w/sub/b.tmp"));
  EXPECT_TRUE(exists("w/sub"));  // no DeleteDirs: emptied folders stay
  EXPECT_TRUE(exists("w/keep.txt"));
  EXPECT_FALSE(exists("d/empty"));
  EXPECT_TRUE(exists("off/d.tmp"));
  // One warning for each of the four refused directories; the entries dropped for their condition
  // or empty pattern give none.
  EXPECT_EQ(engine.console.count("WARNING: Uninstall wildcard"), 4);
  EXPECT_TRUE(ui.hasLine("Delete: " + path("w") + "/*.tmp"));
}

TEST_F(UninstallTest, EnvironmentIsUpdatedOnceAfterAllEnvEntries) {
  {
    UninstallEngine engine;
    // The INI entry between the two ENV entries shows that the update waits for the end of the log
    // rather than for the end of a group of ENV lines.
    ASSERT_TRUE(open(engine, {"t.xml", "", "NUMVARS\t0", "ENV\tADDVAR A", "INI\t", "ENV\tADDVAR B"}));
    ProgressUI ui;
    EXPECT_EQ(engine.UnInstall(&ui, nullptr), 0);
    EXPECT_EQ(engine.envEntries, (std::vector<std::string>{"ADDVAR A", "ADDVAR B"}));
    EXPECT_EQ(engine.envUpdates, 1);
    EXPECT_NE(std::find(ui.destinations.begin(), ui.destinations.end(), "Updating environment"),
              ui.destinations.end());
  }
  UninstallEngine none;
  // Without an ENV entry the update must not run at all.
  ASSERT_TRUE(open(none, {"t.xml", "", "NUMVARS\t0", "INI\t"}));
  EXPECT_EQ(none.UnInstall(nullptr, nullptr), 0);
  EXPECT_EQ(none.envUpdates, 0);
}

TEST_F(UninstallTest, DamagedLogsRemoveNothingOutsideTheirEntries) {
  dir("keep");
  file("keep/mine", "x");
  file("target", "x");
  std::string longField(5000, 'y');
  // The lines cover missing tabs and fields, an unknown file action, level counts that are no
  // positive number, and overlong fields. An entry acts only with its tag, both fields and a known
  // action, so mine survives. The sound entry at the end shows that reading goes on past the
  // damage.
  const std::vector<std::string> lines = {
      "t.xml",
      std::string(3000, 'b'),
      "NUMVARS\tzz",
      "FILE",
      "FILE\t",
      "FILECREATE[S]/keep/mine",
      "FILE\tCREATE",
      "FILE\tDELETE\t[S]/keep/mine",
      "FILE\tCREATE\t[S]/" + longField,
      "FILE\tCREATE\t[S]/keep/" + longField + "/mine",
      "DIR\tx\t[S]/keep/",
      "DIR\t-3\t[S]/keep/",
      "DIR\t1",
      "DIR",
      "SHORTCUT\tSYMLINK\t[S]/nowhere\n",
      "WHATEVER\t1\t2\t3",
      "\t\t\t",
      "FILE\tCREATE\t[S]/target",
  };
  UninstallEngine engine;
  ASSERT_TRUE(open(engine, lines));
  // The result is left unchecked because an overlong path may count as a failed delete; the test
  // is about what remains on disk.
  engine.UnInstall(nullptr, nullptr);
  EXPECT_TRUE(exists("keep/mine"));
  EXPECT_TRUE(exists("keep"));
  EXPECT_FALSE(exists("target"));
}

// The three blocks cover a removal that was not asked for, one that partly fails, and a template
// without an application name. Each sets the variable itself, since callUninstaller removes
// nothing unless it reads as a nonzero number.
TEST_F(UninstallTest, IntegratedUninstallOfThePreviousInstallation) {
  const std::string legacy =
      "<LegacyApplication>OldTool</LegacyApplication><LegacyApplication>Gone</LegacyApplication>";
  auto templ = [&](const std::string& extra) {
    return "<QuarnGroupInstallation><ProductDesc><Fullname>Demo</Fullname>" + extra +
           "</ProductDesc>" + install_test::ControlVariables() + "</QuarnGroupInstallation>";
  };
  {
    UninstallEngine engine;
    engine.Template().ParseText(templ(legacy));
    engine.ExtractControlVariableNames();
    engine.SetVar("SHOULD_UNINSTALL", "0");
    engine.installed = {"Demo", "OldTool"};
    EXPECT_EQ(engine.callUninstaller(nullptr), 0);
    // The flag is set on entry, so it means the step has been dealt with, even when nothing was
    // removed.
    EXPECT_TRUE(engine.previousInstallRemoved);
    EXPECT_TRUE(engine.integrated.empty());
  }
  {
    UninstallEngine engine;
    engine.Template().ParseText(templ(legacy));
    engine.ExtractControlVariableNames();
    engine.SetVar("SHOULD_UNINSTALL", "1");
    engine.installed = {"Demo", "OldTool"};
    engine.failing = "OldTool";
    EXPECT_NE(engine.callUninstaller(nullptr), 0);
    // Legacy applications go first, in template order, then the product itself. Gone is not
    // installed and is skipped, and the failure of OldTool does not keep Demo from being removed.
    EXPECT_EQ(engine.integrated, (std::vector<std::string>{"OldTool", "Demo"}));
    EXPECT_EQ(engine.unregistered, (std::vector<std::string>{"OldTool"}));
    EXPECT_EQ(engine.var("UNINSTALL_ERROR"), "1");
  }
  {
    UninstallEngine engine;
    engine.Template().ParseText(
        "<QuarnGroupInstallation>" + std::string(install_test::ControlVariables()) +
        "</QuarnGroupInstallation>");
    engine.ExtractControlVariableNames();
    engine.SetVar("SHOULD_UNINSTALL", "1");
    // No Fullname means GetAppName fails, and the exception leaves callUninstaller after the flag
    // was set.
    EXPECT_THROW(engine.callUninstaller(nullptr), InstallerError);
    EXPECT_TRUE(engine.previousInstallRemoved);
  }
}

TEST_F(UninstallTest, RetryExecutableDeleteOnlyRemovesExecutables) {
  file("plain", "x");
  file("prog", "x");
  chmod(path("prog").c_str(), 0755);
  UninstallEngine engine;
  // Without the owner's execute bit the method returns before it looks for a running process or
  // tries to delete.
  EXPECT_FALSE(engine.RetryExecutableDelete(nullptr, path("plain").c_str(), 2000));
  EXPECT_TRUE(exists("plain"));
  EXPECT_TRUE(engine.RetryExecutableDelete(nullptr, path("prog").c_str(), 2000));
  EXPECT_FALSE(exists("prog"));
  // The file is already gone, so the stat at the start fails and the answer is false, not success.
  EXPECT_FALSE(engine.RetryExecutableDelete(nullptr, path("prog").c_str(), 2000));
}

TEST_F(UninstallTest, PreviousInstallationBackupRestoresFilesAndFolders) {
  dir("old");
  dir("old/bin");
  file("old/bin/a", "alpha");
  file("old/bin/b", "beta");
  file("old/c", "gamma");
  {
    // The block destroys the archive object before the snapshot below is taken.
    BackupFile nested;  // the old installation's own uninstall archive
    nested.CreateArchive(path("old/backup.dat").c_str());
  }
  const Tree before = snapshot(stage_);
  std::string oldLog = writeLog({"t.xml", "b.dat", "NUMVARS\t0", "DIR\t2\t[S]/old/bin/",
                                 "FILE\tCREATE\t[S]/old/bin/a", "FILE\tOVER\t[S]/old/bin/b",
                                 "FILE\tCREATE\t[S]/old/c", "FILE\tCREATE\t[S]/old/backup.dat",
                                 "FILE\tCREATE\t[S]/old/absent"});
  UninstallEngine engine;
  ProgressUI ui;
  std::string bak = root_.file("prev.bak"), dirs = root_.file("prev.dirs");
  // A recorded file that is no longer there is reported as a status line but does not make the
  // backup fail.
  EXPECT_TRUE(engine.CreateUninstallBackup(&ui, bak.c_str(), dirs.c_str(), oldLog.c_str()));
  // Single precision: 3 * (1/5) * 100 is a little above 60.
  EXPECT_EQ(ui.progress, (std::vector<int>{40, 61, 80, 100, 121}));
  EXPECT_EQ(slurp(dirs), path("old/bin/") + "\n");
  // The old installation's own archive is kept as a separate copy with its original path; the loop
  // below puts it back, after the unpacking has restored the other files.
  ASSERT_EQ(engine.tempBackups.Count(), 1);
  EXPECT_EQ(std::string(engine.tempBackups[0].path.c_str()), path("old/backup.dat"));
  EXPECT_TRUE(ui.hasLine("FAILED to back up " + path("old/absent") + ": File does not exist"));
  EXPECT_TRUE(ui.hasLine("Back up " + path("old/bin/a")));

  ASSERT_EQ(std::system(("rm -rf '" + path("old") + "'").c_str()), 0);
  // UnpackUninstallBackup takes no paths: it finds the archive and the folder list through these
  // two members, so they must be set first.
  tutils_strcpy_n(engine.prevInstallBackupFile, bak.c_str(), 520);
  tutils_strcpy_n(engine.prevInstallDirList, dirs.c_str(), 520);
  EXPECT_TRUE(engine.UnpackUninstallBackup(nullptr));
  for (int i = 0; i < engine.tempBackups.Count(); ++i)
    engine.copyFile(engine.tempBackups[i].copy.c_str(), engine.tempBackups[i].path.c_str());
  Tree after = snapshot(stage_);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);

  // Without the log nothing is created.
  EXPECT_FALSE(engine.CreateUninstallBackup(nullptr, root_.file("x.bak").c_str(),
                                            root_.file("x.dirs").c_str(), root_.file("no.log").c_str()));
  // The backup would lie one level above the staging folder, which is where exists starts from.
  EXPECT_FALSE(exists("../x.bak"));
}

// Links come back as links, and what the old version's uninstall
// wildcards remove (with the folders they empty) comes back too.
TEST_F(UninstallTest, PreviousInstallationBackupKeepsLinksAndWildcardMatches) {
  dir("old");
  dir("old/bin");
  file("old/bin/hello", "program");
  chmod(path("old/bin/hello").c_str(), 0755);
  // Three kinds of link: one to an existing file, one whose target is missing, and one whose
  // target contains a tab, the character that separates the fields of the folder list.
  ASSERT_EQ(symlink("hello", path("old/bin/hi").c_str()), 0);
  ASSERT_EQ(symlink("../gone", path("old/bin/dangling").c_str()), 0);
  ASSERT_EQ(symlink("a\ttab", path("old/bin/tabbed").c_str()), 0);
  dir("old/var");
  file("old/var/run.log", "written by the product");
  chmod(path("old/var/run.log").c_str(), 0640);
  dir("old/tmp");
  dir("old/tmp/sub");
  file("old/tmp/sub/x.tmp", "scratch");
  const Tree before = snapshot(stage_);
  UninstallEngine engine;
  // The wildcards come from this engine's template, not from the old log. Neither run.log nor
  // x.tmp has a log entry, so only the wildcards bring them into the backup.
  ASSERT_TRUE(open(engine, {"t.xml", "", "NUMVARS\t0"},
                   "<UninstallWildcards>"
                   "<W Dest='[STAGE]/old/var'>*.log</W>"
                   "<W Dest='[STAGE]/old/tmp' DeleteDirs='1'>*.tmp</W>"
                   "<W Dest='[STAGE]/old/bin'>hi</W>"
                   "</UninstallWildcards>"));
  std::string oldLog = writeLog({"t.xml", "b.dat", "NUMVARS\t0", "DIR\t2\t[S]/old/bin/",
                                 "FILE\tCREATE\t[S]/old/bin/hello",
                                 "FILE\tCREATE\t[S]/old/bin/dangling",
                                 "FILE\tCREATE\t[S]/old/bin/tabbed",
                                 "SHORTCUT\tSYMLINK\t[S]/old/bin/hi\n"});
  // Gives the old log a name of its own, apart from the install.log that open wrote.
  ASSERT_EQ(std::rename(oldLog.c_str(), root_.file("old.log").c_str()), 0);
  std::string bak = root_.file("prev.bak"), dirs = root_.file("prev.dirs");
  ASSERT_TRUE(engine.CreateUninstallBackup(nullptr, bak.c_str(), dirs.c_str(),
                                           root_.file("old.log").c_str()));
  // A link is stored in the folder list as its path and its target text, not as the contents of
  // the file it points to.
  EXPECT_NE(slurp(dirs).find("LINK\t" + path("old/bin/hi") + "\thello\n"), std::string::npos)
      << slurp(dirs);

  // The old version goes; the failed new one left a file where a link was.
  ASSERT_EQ(std::system(("rm -rf '" + path("old/var") + "' '" + path("old/tmp") + "' '" +
                         path("old/bin/dangling") + "' '" + path("old/bin/hi") + "'").c_str()),
            0);
  // The restore has to replace this regular file with the link, not write through it or leave it.
  file("old/bin/hi", "the failed version's bytes");
  tutils_strcpy_n(engine.prevInstallBackupFile, bak.c_str(), 520);
  tutils_strcpy_n(engine.prevInstallDirList, dirs.c_str(), 520);
  EXPECT_TRUE(engine.UnpackUninstallBackup(nullptr));
  Tree after = snapshot(stage_);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);
  // Put back a second time (a recovery after a revert), nothing changes.
  EXPECT_TRUE(engine.UnpackUninstallBackup(nullptr));
  after = snapshot(stage_);
  EXPECT_TRUE(after == before) << install_test::diff(before, after);
}

}  // namespace
