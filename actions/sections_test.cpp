// The environment, INI, shortcut and firewall sections: which entries
// reach the platform with which values, what the action log records, and
// how a failure stops a section.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SystemPaths.h"
#include "engine_test_support.h"
#include "fault_file_system.h"
#include "log_collector.h"
#include "shortcuts.h"
#include "template_test_engine.h"
#include "tutils_string.h"
#include "vars_journal.h"

namespace {

using engine_test::LinesConsole;
using engine_test::readFile;

// The body is pasted in unescaped, so it has to be well-formed XML with any special characters
// already written as entities.
std::string doc(const std::string& body) {
  return "<QuarnGroupInstallation>" + body + "</QuarnGroupInstallation>";
}

class ListUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  // The null check is needed because a call may carry no text and only ask for a refresh, and a
  // std::string cannot be built from a null pointer.
  void EndDecompress(const char* line, bool) override {
    if (line != nullptr) list.push_back(line);
  }
  std::vector<std::string> list;
};

class EnvSection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The etc directory has to be there for the profile to be written under the sysroot. Each test
    // gets its own fixture and thus its own root, so the profile starts out absent.
    mkdir(root_.file("etc").c_str(), 0755);
    SystemPaths::Current().SetSysroot(root_.path());
  }
  // Both the sysroot and the process environment outlive a test, so they are put back here.
  // Otherwise a later test in the same program would see the variables set by this one. Unsetting
  // a name that was never set does no harm.
  void TearDown() override {
    SystemPaths::Current().SetSysroot("");
    for (const char* v : {"TOLVA_S_A", "TOLVA_S_B", "TOLVA_S_C", "TOLVA_S_D"}) unsetenv(v);
  }
  engine_test::TempRoot root_;
};

TEST_F(EnvSection, EntriesReachTheJournalAndTheLog) {
  VarsJournal journal;
  class Engine : public TemplateTestEngine {
   public:
    // The engine only borrows the journal through a pointer. The journal is declared before the
    // engine, so it is destroyed after it.
    explicit Engine(VarsJournal* j) { journal = j; }
  } engine(&journal);
  // The doubled slash is deliberate: [DIR]/bin expands to /opt//x/bin and has to come out as
  // /opt/x/bin.
  engine.SetVar("DIR", "/opt//x");
  engine.load(doc(
      "<Environment>"
      "<Replace VarName=\"TOLVA_S_A\">\"[DIR]/bin\"</Replace>"
      "<Set VarName=\"TOLVA_S_D\">ignored</Set>"
      "<append VarName=\"TOLVA_S_B\" IsPath=\"\">/opt/b</append>"
      "<Insert VarName=\"TOLVA_S_C\" Condition=\"1==0\">/no</Insert>"
      "<Insert>/no-name</Insert>"
      "</Environment>"
      "<Environment Condition=\"1==0\"><Replace VarName=\"TOLVA_S_D\">/no</Replace></Environment>"
      "<Environment><Insert VarName=\"TOLVA_S_C\">/c</Insert></Environment>"));
  LinesConsole log;
  EXPECT_EQ(engine.UpdateEnv(log, nullptr), 0);
  // Three records remain. The Set element, the entry with a false condition, the entry without a
  // VarName and the whole section with a false condition leave none, while the lower-case append
  // is accepted. The last line comes from the third section, so a skipped section does not end the
  // run.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ENV\tADDVAR TOLVA_S_A", "ENV\tADDVAR TOLVA_S_B",
                                                 "ENV\tADDVAR TOLVA_S_C"}));
  // This name occurs twice, under Set and inside the section whose condition is false, so either
  // one taking effect would show here.
  EXPECT_EQ(std::getenv("TOLVA_S_D"), nullptr);
  // Doubled slashes collapse; the quotes are dropped in the profile line.
  EXPECT_STREQ(std::getenv("TOLVA_S_A"), "\"/opt/x/bin\"");
  // Searching for the three lines as one string also fixes their order and that nothing stands
  // between them. An append puts the old value first, giving ${TOLVA_S_B}:/opt/b, and an insert
  // puts the new value first, giving /c:${TOLVA_S_C}.
  EXPECT_NE(readFile(root_.file("etc/profile")).find("export TOLVA_S_A=\"/opt/x/bin\"\n"
                                                     "export TOLVA_S_B=\"${TOLVA_S_B}:/opt/b\"\n"
                                                     "export TOLVA_S_C=\"/c:${TOLVA_S_C}\"\n"),
            std::string::npos);
}

TEST_F(EnvSection, AFailureStopsItsSectionAndTheProfileUpdate) {
  VarsJournal journal;
  class Engine : public TemplateTestEngine {
   public:
    explicit Engine(VarsJournal* j) { journal = j; }
  } engine(&journal);
  // The hyphen makes the first name invalid. TOLVA_S_A follows it in the same section and must not
  // be reached, while TOLVA_S_B stands in a section of its own and is.
  engine.load(doc("<Environment><Replace VarName=\"BAD-NAME\">x</Replace>"
                  "<Replace VarName=\"TOLVA_S_A\">a</Replace></Environment>"
                  "<Environment><Replace VarName=\"TOLVA_S_B\">b</Replace></Environment>"));
  LinesConsole log;
  EXPECT_EQ(engine.UpdateEnv(log, nullptr), 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"ENV\tADDVAR TOLVA_S_B"});
  EXPECT_EQ(std::getenv("TOLVA_S_A"), nullptr);
  // The second section succeeded and was logged, yet one failure anywhere holds back the profile
  // for the whole run.
  EXPECT_NE(access(root_.file("etc/profile").c_str(), F_OK), 0);

  // Empty sections: no record, no profile rewrite.
  VarsJournal other;
  // A second engine with its own journal keeps TOLVA_S_B from the first half out of this run. The
  // sysroot is shared, and the check above has shown that no profile exists yet.
  Engine empty(&other);
  empty.load(doc("<Environment/><Environment></Environment>"));
  LinesConsole empty_log;
  EXPECT_EQ(empty.UpdateEnv(empty_log, nullptr), 0);
  EXPECT_TRUE(empty_log.lines.empty());
  EXPECT_NE(access(root_.file("etc/profile").c_str(), F_OK), 0);
}

TEST(IniSection, LinuxRecordsEmptyEntries) {
  TemplateTestEngine engine(doc(
      "<IniFiles><Add FileName=\"/x.ini\" Section=\"s\" Key=\"k\">v</Add>"
      "<Add FileName=\"/x.ini\" Section=\"s\">no key</Add><Other/></IniFiles>"));
  LinesConsole log;
  EXPECT_EQ(engine.UpdateINI(log, nullptr), 0);
  // Three children give a single record, and its text after the tab is empty because the Linux
  // engine supplies no INI line of its own.
  EXPECT_EQ(log.lines, std::vector<std::string>{"INI\t"});
}

// Counts the front-end's list refreshes.
class RefreshUI : public InstallerUI {
 public:
  int StartUI() override { return 0; }
  void EndDecompress(const char* line, bool refresh) override {
    // A refresh is a call with a null line and the flag set; calls that carry text are not
    // counted.
    if (line == nullptr && refresh) ++refreshes;
  }
  int refreshes = 0;
};

// Records the keys the INI section hands to the platform; the key "bad"
// fails unless the entry asks to ignore errors.
class IniRecorder : public TemplateTestEngine {
 public:
  using TemplateTestEngine::TemplateTestEngine;
  // The key is noted before the outcome is known, so failed attempts show up in keys too. The
  // result for "bad" is false every time; whether that stops the section is decided by the caller
  // from the entry's IgnoreErrors attribute.
  bool doIniFile(const char*, const char*, const char* key, const char*, INIAction, char* out,
                 int outSize, InstallerUI*, int, const char*) override {
    keys.push_back(key);
    // What is written to out becomes the text after "INI\t" in the log, so each record can be
    // matched to its key.
    tutils_strcpy_n(out, key, outSize);
    return std::string(key) != "bad";
  }
  std::vector<std::string> keys;
};

TEST(IniSection, AFailureStopsItsSectionAndTheNextSectionStillRuns) {
  auto add = [](const std::string& key, const std::string& extra = "") {
    return "<Add FileName=\"/x.ini\" Section=\"s\" Key=\"" + key + "\"" + extra + ">v</Add>";
  };
  // The key "bad" comes twice: first with IgnoreErrors, so that b still follows, then without, so
  // that "never" is not reached. The second section then starts with c.
  IniRecorder engine(doc("<IniFiles>" + add("a") + add("bad", " IgnoreErrors=\"\"") + add("b") +
                         add("bad") + add("never") + "</IniFiles><IniFiles>" + add("c") +
                         "</IniFiles>"));
  LinesConsole log;
  RefreshUI ui;
  EXPECT_EQ(engine.UpdateINI(log, &ui), 1);
  EXPECT_EQ(engine.keys, (std::vector<std::string>{"a", "bad", "b", "bad", "c"}));
  // An ignored failure is still recorded; the failed entry is not.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"INI\ta", "INI\tbad", "INI\tb", "INI\tc"}));
  // The list is refreshed once per section, the stopped one included.
  EXPECT_EQ(ui.refreshes, 2);
}

// Records what the shortcut section hands to the platform.
class ShortcutRecorder : public TemplateTestEngine {
 public:
  using TemplateTestEngine::TemplateTestEngine;
  // The strings are copies, so they stay valid after the call. Building them needs non-null
  // pointers; an entry without a target arrives as an empty string.
  struct Call {
    ShortcutType type;
    std::string path, target, description, arguments, start;
  };
  bool createShortcut(ShortcutType type, const char* path, const char* target,
                      const char* description, const char* arguments, const char* start,
                      char* out, int outSize, InstallerUI* ui) override {
    calls.push_back({type, path, target, description, arguments, start});
    // Returning before the Linux call means a refused URL entry leaves nothing on disk.
    if (fail_with_url && type == SHORTCUT_URL) return false;
    // The qualified name calls the Linux code directly instead of this override again. A URL entry
    // is passed on as a file shortcut, which is why "web" is logged as SHORTCUT.
    return LinuxInstaller::createShortcut(type == SHORTCUT_URL ? SHORTCUT_FILE : type, path,
                                          target, description, arguments, start, out, outSize,
                                          ui);
  }
  std::vector<Call> calls;
  bool fail_with_url = false;
};

TEST(ShortcutSection, EntriesDirectoriesAndRecords) {
  engine_test::TempRoot root;
  ShortcutRecorder engine(doc(
      "<Shortcuts>"
      "<Add Type=\"Symlink\" Dest=\"[ROOT]/bin\" Target=\"[ROOT]//app/run\">app</Add>"
      "<Add Type=\"File\" Dest=\"[ROOT]/bin/\" Target=\"/opt/my app/run\" Arguments=\"-v\" "
      "StartPath=\"[ROOT]//app\" Description=\"Run it\">run-app</Add>"
      "<Add Type=\"Uninstall\" Dest=\"[ROOT]/bin\">uninstall-app</Add>"
      "<Add Type=\"File\" Dest=\"[ROOT]/bin\">no-target</Add>"
      "<Add Type=\"symlink\" Dest=\"[ROOT]/bin\" Target=\"/x\">lower</Add>"
      "<Add Type=\"URL\" Dest=\"[ROOT]/bin\" Target=\"http://example.com//a\">web</Add>"
      "</Shortcuts>"));
  // Neither made nor deep exists yet, so the first entry has to create three levels: made, deep
  // and bin.
  engine.SetVar("ROOT", (root.path() + "/made/deep").c_str());
  LinesConsole log;
  EXPECT_EQ(engine.UpdateShortcuts(log, nullptr), 0);
  const std::string bin = root.path() + "/made/deep/bin/";
  // Six entries give four calls: the File entry without a Target is dropped, and so is "symlink",
  // because type names are matched with their case.
  ASSERT_EQ(engine.calls.size(), 4u);
  EXPECT_EQ(engine.calls[0].target, root.path() + "/made/deep/app/run");
  EXPECT_EQ(engine.calls[0].description, "Quarn Group installer shortcut");
  // This entry's Dest ends in a slash and the others' do not, yet the joined path has a single
  // slash either way.
  EXPECT_EQ(engine.calls[1].path, bin + "run-app");
  EXPECT_EQ(engine.calls[1].start, root.path() + "/made/deep/app");
  EXPECT_EQ(engine.calls[1].description, "Run it");
  EXPECT_EQ(engine.calls[2].type, SHORTCUT_UNINSTALL);
  EXPECT_EQ(engine.calls[2].target, "");
  // Doubled slashes collapse in file targets, as in the first call, but a URL is handed over
  // untouched.
  EXPECT_EQ(engine.calls[3].target, "http://example.com//a");
  // The directory is recorded once, by the entry that made it, with the number of levels created:
  // 3. It comes before the shortcuts inside it. Each shortcut record ends in a newline of its own.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "DIR\t3\t" + bin,
                           "SHORTCUT\tSYMLINK\t" + bin + "app\n",
                           "SHORTCUT\tSHORTCUT\t" + bin + "run-app\n",
                           "SHORTCUT\tSHORTCUT\t" + bin + "uninstall-app\n",
                           "SHORTCUT\tSHORTCUT\t" + bin + "web\n",
                       }));
  // Run again: every path exists now, so nothing is recorded as made.
  LinesConsole again;
  EXPECT_EQ(engine.UpdateShortcuts(again, nullptr), 0);
  EXPECT_TRUE(again.lines.empty());
}

TEST(ShortcutSection, AFailureStopsItsSection) {
  engine_test::TempRoot root;
  // The first section stops at its URL entry, so "after" is never made. Dest is the existing root,
  // so no DIR record is expected either.
  ShortcutRecorder engine(doc(
      "<Shortcuts><Add Type=\"URL\" Dest=\"" + root.path() + "\" Target=\"http://x\">web</Add>"
      "<Add Type=\"File\" Dest=\"" + root.path() + "\" Target=\"/x\">after</Add></Shortcuts>"
      "<Shortcuts><Add Type=\"File\" Dest=\"" + root.path() + "\" Target=\"/x\">next</Add>"
      "</Shortcuts>"));
  engine.fail_with_url = true;
  LinesConsole log;
  EXPECT_EQ(engine.UpdateShortcuts(log, nullptr), 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"SHORTCUT\tSHORTCUT\t" + root.path() + "/next\n"});
}

TEST(ShortcutSection, AFailedCallAnywhereLeavesNothingUnrecorded) {
  // Every shortcut is either made whole and recorded, or absent.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // A new root for each round keeps files of an earlier round from changing which calls are
    // made.
    engine_test::TempRoot root;
    const std::string dest = root.path() + "/bin";
    TemplateTestEngine engine(doc(
        "<Shortcuts><Add Type=\"Symlink\" Dest=\"" + dest + "\" Target=\"/opt/a\">link</Add>"
        "<Add Type=\"File\" Dest=\"" + dest + "\" Target=\"/opt/a\">script</Add></Shortcuts>"));
    // The wrapper passes calls on to the real file system, so the checks below can look at the
    // disk directly.
    TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
    engine.SetFileSystem(&fs);
    fs.FailAt(n);
    LinesConsole log;
    const int result = engine.UpdateShortcuts(log, nullptr);
    const bool failed = fs.Failures() > 0;
    EXPECT_EQ(result, failed ? 1 : 0);
    std::string recorded;
    // The bar marks where each record ends, so the DIR search below matches a complete line and
    // not the start of a longer path.
    for (const auto& l : log.lines) recorded += l + "|";
    for (const char* name : {"link", "script"}) {
      const std::string path = dest + "/" + name;
      struct stat st;
      // The link points to /opt/a, which need not exist. Using lstat looks at the link itself,
      // where stat would report a dangling link as absent.
      const bool exists = lstat(path.c_str(), &st) == 0;
      EXPECT_EQ(exists, recorded.find(path + "\n") != std::string::npos) << name;
    }
    // A script that exists must hold its full text; one cut short by the failed call would differ
    // here.
    if (access((dest + "/script").c_str(), F_OK) == 0) {
      EXPECT_EQ(readFile(dest + "/script"), ShortcutScript("/opt/a", "", ""));
    }
    EXPECT_EQ(access(dest.c_str(), F_OK) == 0,
              recorded.find("DIR\t1\t" + dest + "/|") != std::string::npos);
    // Once n exceeds the number of calls the section makes, nothing fails. That round has checked
    // the undisturbed run, and the loop ends.
    if (!failed) break;
  }
}

// Records the firewall calls; succeeds for names starting with "ok".
class FirewallRecorder : public TemplateTestEngine {
 public:
  using TemplateTestEngine::TemplateTestEngine;
  bool addFirewallPort(const FirewallPort& port) override {
    ports.push_back(port);
    // With a start position of 0, rfind can only match at the beginning, so this tests for a
    // prefix.
    return std::string(port.name).rfind("ok", 0) == 0;
  }
  bool addFirewallApp(const char* path, const char*) override {
    apps.push_back(path);
    return false;
  }
  std::vector<FirewallPort> ports;
  std::vector<std::string> apps;
};

TEST(FirewallSection, PortsApplicationsAndTheirMessages) {
  const std::string body =
      "<Firewall>"
      "<Port Port=\"8080\" Protocol=\"TCP;FOO\">ok-web</Port>"
      "<Port Port=\"53\">dns</Port>"
      "<Port Port=\"1\" Protocol=\"UDP\" Condition=\"1==0\">skipped</Port>"
      "<Application Target=\" \\opt\\\\app /run\">app</Application>"
      "</Firewall>"
      "<Firewall><Port Port=\"2\">second-section</Port></Firewall>";
  FirewallRecorder engine(doc(body));
  LogCollector errors;
  engine.InitErrorLog(&errors);
  ListUI ui;
  LinesConsole log;
  EXPECT_EQ(engine.UpdateFirewall(log, &ui), -1);
  ASSERT_EQ(engine.ports.size(), 2u);
  EXPECT_EQ(engine.ports[0].number, 8080);
  EXPECT_EQ(engine.ports[0].protocols, 1);
  EXPECT_EQ(engine.ports[1].protocols, 3);
  EXPECT_EQ(engine.console.text().find("WARNING: (Firewall): Unrecognized attribute token"),
            engine.console.text().rfind("WARNING: (Firewall): Unrecognized attribute token"));
  // The warning's words are the system's own: templates' users grep for them.
  EXPECT_TRUE(engine.console.contains(
      "WARNING: (Firewall): Unrecognized attribute token for protocol specification\r\n"));
  EXPECT_EQ(engine.apps, std::vector<std::string>{"/opt/app/run"});
  EXPECT_EQ(log.lines, std::vector<std::string>{"FIREWALL\tPORT\tok-web"});
  EXPECT_EQ(ui.list, (std::vector<std::string>{
                         "Firewall: Added port 8080", "Firewall: FAILED to add port 53",
                         "Firewall: FAILED to add exception for application: /opt/app/run"}));
  ASSERT_EQ(errors.GetCount(), 2);
  EXPECT_STREQ(errors.GetEntry(0), "Firewall: FAILED to add port 53");

  // Without a front-end there are no messages at all; Linux fails every entry.
  TemplateTestEngine linux_engine(doc(body));
  LogCollector quiet;
  linux_engine.InitErrorLog(&quiet);
  LinesConsole none;
  EXPECT_EQ(linux_engine.UpdateFirewall(none, nullptr), -1);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(quiet.GetCount(), 0);
}

TEST(FirewallSection, UndoReadsBothRecordKinds) {
  TemplateTestEngine engine;
  ListUI ui;
  // An APP record has an empty field before its path, while a PORT record has the name right after
  // the first tab. An unknown kind gives no message, and an empty record is accepted even without
  // a front-end.
  EXPECT_FALSE(engine.undoFirewallAction("APP\t\t/opt/app", &ui));
  EXPECT_FALSE(engine.undoFirewallAction("PORT\tweb", &ui));
  EXPECT_FALSE(engine.undoFirewallAction("OTHER\tx", &ui));
  EXPECT_FALSE(engine.undoFirewallAction("", nullptr));
  EXPECT_EQ(ui.list, (std::vector<std::string>{"FAILED to remove application from firewall: /opt/app",
                                               "FAILED to remove port from firewall: web"}));
  // A name this long must still end in a plain false, whatever room the record is split into.
  const std::string huge = "PORT\t" + std::string(5000, 'p');
  EXPECT_FALSE(engine.undoFirewallAction(huge.c_str(), nullptr));
}

}  // namespace
