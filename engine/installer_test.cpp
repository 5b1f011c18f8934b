// The engine object: opening packages and action logs, packed files, the
// product description, the uninstall paths and the small state operations.
#include "Installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "InstallerUI.h"
#include "LinuxInstaller.h"
#include "engine_test_support.h"
#include "log_collector.h"
#include "SystemPaths.h"
#include "tutils_string.h"

using engine_test::TempRoot;

namespace {

// Takes the length from size rather than from a terminator, so zero bytes inside the data would be
// compared too.
std::string bytesOf(const TUtils::PtrArray<unsigned char>& data, int size) {
  return std::string(reinterpret_cast<const char*>(data.GetBuf()), static_cast<size_t>(size));
}

// The parameter chooses the package form: 0 for separately compressed files, 1 for a solid
// payload. root_ is declared before engine_, so the engine is destroyed first, while the folder
// object still exists.
class PackageTest : public ::testing::TestWithParam<int> {
 protected:
  TempRoot root_;
  LinuxInstaller engine_{0, false, nullptr, nullptr};
};

// Both package forms must behave the same towards callers, so one body checks lookup, sizes and
// failure results for each. The order matters: Done() comes last because it releases the data that
// the earlier steps read.
TEST_P(PackageTest, FetchesByAliasAndIndexWithLaterDuplicateWinning) {
  std::string pkg = root_.file("p.bin");
  // The entries get indexes 0 to 3 in this order. "install.xml" appears at 0 and 3, and index 2
  // differs from it only in case.
  ASSERT_TRUE(engine_test::writePackage(pkg,
                                        {{"install.xml", "first"},
                                         {"empty", ""},
                                         {"Install.xml", "case differs"},
                                         {"install.xml", "second"}},
                                        GetParam()));
  ASSERT_EQ(0, engine_.Init(pkg.c_str(), 0, 0));
  EXPECT_FALSE(engine_.IsUninstall());
  EXPECT_EQ(GetParam() != 0, engine_.IsSolidPayload());
  ASSERT_EQ(4, engine_.PackedFiles().Count());

  int size = -1;
  TUtils::PtrArray<unsigned char> data;
  // The alias resolves to index 3, the later of the two entries with that name.
  ASSERT_EQ(0, engine_.Decompress("install.xml", size, data, nullptr));
  EXPECT_EQ("second", bytesOf(data, size));
  // One zero byte follows the data and is not counted in size, so text files can be read as C
  // strings.
  EXPECT_EQ(0, data.GetBuf()[size]);

  // Fetching index 2 shows that the entry with the capital letter is kept apart from the two
  // others, not merged with them.
  ASSERT_EQ(0, engine_.Decompress(2, size, data, nullptr));
  EXPECT_EQ("case differs", bytesOf(data, size));

  // An empty file is a success with size 0 and still has a buffer, which holds just the
  // terminating zero.
  ASSERT_EQ(0, engine_.Decompress("empty", size, data, nullptr));
  EXPECT_EQ(0, size);
  EXPECT_EQ(0, data.GetBuf()[0]);

  // The odd starting value shows who writes size: a missing alias fails before the fetch and
  // leaves 77, while index 4, one past the last entry, reaches the payload and sets it to 0.
  size = 77;
  EXPECT_EQ(-1, engine_.Decompress("missing", size, data, nullptr));
  EXPECT_EQ(77, size);
  EXPECT_EQ(-1, engine_.Decompress(4, size, data, nullptr));
  EXPECT_EQ(0, size);
  EXPECT_EQ(-1, engine_.Decompress(-1, size, data, nullptr));

  int alias_size = 5;
  TUtils::PtrArray<unsigned char> got = engine_.GetAliasData("install.xml", alias_size);
  EXPECT_EQ("second", bytesOf(got, alias_size));
  // Reset to a known value, because the successful call above has overwritten it with the file's
  // length.
  alias_size = 5;
  EXPECT_TRUE(engine_.GetAliasData("nothing", alias_size).isNull());
  EXPECT_EQ(5, alias_size);

  EXPECT_EQ(0, engine_.Done());
  // After Done() the alias that worked before is no longer found.
  EXPECT_EQ(-1, engine_.Decompress("install.xml", size, data, nullptr));
}

// Runs every PackageTest case twice, with GetParam() giving 0 and then 1.
INSTANTIATE_TEST_SUITE_P(ZlibAndSolid, PackageTest, ::testing::Values(0, 1));

// Init passes the package loader's negative codes on unchanged, whereas a log that cannot be
// opened gives a plain -1. One engine is used throughout, so this also covers calling Init again
// after a failure and switching modes.
TEST(InstallerInit, ReportsLoaderCodesAndOpensActionLogs) {
  TempRoot root;
  LinuxInstaller engine(0, false, nullptr, nullptr);
  EXPECT_EQ(-2, engine.Init(root.file("absent").c_str(), 0, 0));
  // The file exists and can be read but is no package, so its code differs from that of an absent
  // file.
  std::string junk = root.write("junk.bin", std::string(200, 'x'));
  EXPECT_EQ(-5, engine.Init(junk.c_str(), 0, 0));

  EXPECT_EQ(-1, engine.Init(root.file("absent.log").c_str(), 0, 1));
  // The mode is recorded before the file is opened, so it holds even though the call failed.
  EXPECT_TRUE(engine.IsUninstall());
  std::string log = root.write("install.log", "/x/install.xml\r\n");
  // Init only opens the log and does not parse it, so a single line is enough content.
  EXPECT_EQ(0, engine.Init(log.c_str(), 0, 1));
  EXPECT_TRUE(engine.IsUninstall());
  EXPECT_EQ(0, engine.Done());
}

// Fills the engine's template straight from XML text, so the getters can be tested without
// building a package.
class ProductDescTest : public ::testing::Test {
 protected:
  // ASSERT_EQ returns only from load, so after a parse error the calling test still goes on with
  // its own checks.
  void load(const char* xml) { ASSERT_EQ(0, engine_.Template().ParseText(xml)); }
  LinuxInstaller engine_{0, false, nullptr, nullptr};
};

// Reads each description field from a complete template, then repeats some getters with null,
// short and zero-sized buffers.
TEST_F(ProductDescTest, GettersReadDirectAndExtraLevelTags) {
  load(
      "<QuarnGroupInstallation><Desc><ProductDesc>"
      "<Fullname>Tool Suite</Fullname><MajorVersion>3</MajorVersion>"
      "<MinorVersion>05</MinorVersion><MinestVersion>02</MinestVersion>"
      "<Website>http://w</Website><Supportemail>s@x</Supportemail>"
      "<InstallHelpURL></InstallHelpURL>"
      "</ProductDesc></Desc></QuarnGroupInstallation>");
  char buf[64];
  EXPECT_EQ(0, engine_.GetProductDesc());
  EXPECT_EQ(0, engine_.GetAppName(buf, sizeof(buf)));
  EXPECT_STREQ("Tool Suite", buf);
  EXPECT_EQ(0, engine_.GetAppMajorVer(buf, sizeof(buf)));
  EXPECT_STREQ("3", buf);
  EXPECT_EQ(0, engine_.GetAppFullVer(buf, sizeof(buf)));
  // The parts are joined as text, not as numbers, so the leading zeros of 05 and 02 survive.
  EXPECT_STREQ("3.05.02", buf);
  EXPECT_EQ(0, engine_.GetAppWebsite(buf, sizeof(buf)));
  EXPECT_STREQ("http://w", buf);
  EXPECT_EQ(0, engine_.GetAppSupportEmail(buf, sizeof(buf)));
  EXPECT_STREQ("s@x", buf);
  // Old text is put in first to prove that the failing getter empties the buffer. InstallHelpURL
  // is present but has no text, which counts as missing.
  tutils_strcpy_n(buf, "junk", sizeof(buf));
  EXPECT_EQ(-1, engine_.GetInstallHelpURL(buf, sizeof(buf)));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(-1, engine_.GetAppName(nullptr, 10));
  // Five bytes hold four characters and the terminator; a cut name is still a success.
  EXPECT_EQ(0, engine_.GetAppName(buf, 5));
  EXPECT_STREQ("Tool", buf);
  // With four bytes, "3" and "." fit whole, "05" is cut to "0", and the remaining parts add
  // nothing. The version is complete, so the result is 0.
  EXPECT_EQ(0, engine_.GetAppFullVer(buf, 4));
  EXPECT_STREQ("3.0", buf);
  // A marker character shows that a zero size prevents any write to the buffer.
  buf[0] = 'k';
  EXPECT_EQ(0, engine_.GetAppFullVer(buf, 0));  // complete, but no room for text
  EXPECT_EQ('k', buf[0]);
}

// Covers a version without its last part, an absent name, and a template without any product
// description.
TEST_F(ProductDescTest, MissingPiecesFail) {
  // ProductDesc sits directly under the root here, without the Desc level, and its parts are still
  // found.
  load(
      "<QuarnGroupInstallation><ProductDesc><MajorVersion>3</MajorVersion>"
      "<MinorVersion>1</MinorVersion></ProductDesc></QuarnGroupInstallation>");
  char buf[64];
  EXPECT_EQ(-1, engine_.GetAppFullVer(buf, sizeof(buf)));
  // Both existing parts and their dots were appended before the third lookup failed, so callers
  // must go by the result and not by the text.
  EXPECT_STREQ("3.1.", buf);
  EXPECT_EQ(-1, engine_.GetAppName(buf, sizeof(buf)));

  // A second engine is used so that nothing from the template loaded above can answer the query.
  LinuxInstaller bare(0, false, nullptr, nullptr);
  ASSERT_EQ(0, bare.Template().ParseText("<QuarnGroupInstallation><Dialogs/></QuarnGroupInstallation>"));
  EXPECT_EQ(-1, bare.GetProductDesc());
}

// The uninstall getters share one helper, so the test checks that each reads its own element and
// that variables in it are replaced.
TEST_F(ProductDescTest, UninstallPathsAreExpanded) {
  load(
      "<QuarnGroupInstallation><Installation><Uninstall>"
      "<InstallLogFile>[STDROOT]/uninstall/install.log</InstallLogFile>"
      "<InstallBackupFile>[STDROOT]/b.dat</InstallBackupFile>"
      "<UninstallCmd>[STDROOT]/un -x</UninstallCmd>"
      "<UninstallXmlFile></UninstallXmlFile>"
      "</Uninstall></Installation></QuarnGroupInstallation>");
  // Expansion happens when a getter is called, not when the template is parsed, so setting the
  // variable after load is early enough.
  ASSERT_EQ(0, engine_.SetVar("STDROOT", "/opt/x"));
  char buf[128];
  EXPECT_EQ(0, engine_.GetInstallLogFile(buf, sizeof(buf)));
  EXPECT_STREQ("/opt/x/uninstall/install.log", buf);
  EXPECT_EQ(0, engine_.GetInstallBackupFile(buf, sizeof(buf)));
  EXPECT_STREQ("/opt/x/b.dat", buf);
  EXPECT_EQ(0, engine_.GetUninstallCmd(buf, sizeof(buf)));
  EXPECT_STREQ("/opt/x/un -x", buf);
  // An empty element fails before any expansion and leaves an empty buffer.
  EXPECT_EQ(-1, engine_.GetUninstallXMLFile(buf, sizeof(buf)));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(-1, engine_.GetInstallLogFile(nullptr, 0));
}

// Walks through the small state operations on one engine that has loaded nothing, so the first
// answers are the defaults set at construction.
TEST(InstallerState, InstallerPathCollectorCancelAndSettings) {
  LinuxInstaller engine(0, false, nullptr, nullptr);
  char buf[1024];
  // No path has been set yet, so this is the folder of the running test program, which ends in a
  // slash.
  ASSERT_EQ(0, engine.GetInstallerPath(buf, sizeof(buf)));
  EXPECT_NE('\0', buf[0]);
  EXPECT_EQ('/', buf[std::strlen(buf) - 1]);
  // One byte has room for the terminator only; that counts as success, while a null buffer or size
  // 0 is refused with 1.
  EXPECT_EQ(0, engine.GetInstallerPath(buf, 1));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(1, engine.GetInstallerPath(nullptr, 10));
  EXPECT_EQ(1, engine.GetInstallerPath(buf, 0));

  // A null path is refused and changes nothing.
  EXPECT_EQ(1, engine.SetInstallerPath(nullptr));
  // The stored path is cut to 519 characters, one less than the engine's buffer, and the call
  // still reports success.
  EXPECT_EQ(0, engine.SetInstallerPath(std::string(600, 'p').c_str()));
  ASSERT_EQ(0, engine.GetInstallerPath(buf, sizeof(buf)));
  EXPECT_EQ(519u, std::strlen(buf));

  EXPECT_NE(nullptr, engine.GetErrorLog());
  // Null detaches the collector: the engine deletes the one it made itself and from then on owns
  // none.
  engine.InitErrorLog(nullptr);
  EXPECT_EQ(nullptr, engine.GetErrorLog());
  LogCollector mine;
  // The engine must not delete this one, since it lives on the test's stack and its owner destroys
  // it.
  engine.InitErrorLog(&mine);
  EXPECT_EQ(&mine, engine.GetErrorLog());

  // The recording front-end answers the cancel question with the value of confirm, so both answers
  // can be played without a user.
  engine_test::RecordingUI ui;
  ui.confirm = 0;
  EXPECT_EQ(-1, engine.EvCancel(nullptr));
  // Asking succeeded, so the result is 0 even though the user declined; only the state shows the
  // answer.
  EXPECT_EQ(0, engine.EvCancel(&ui));
  EXPECT_EQ(0, engine.GetStateCancel());
  ui.confirm = 1;
  EXPECT_EQ(0, engine.EvCancel(&ui));
  EXPECT_EQ(1, engine.GetStateCancel());

  EXPECT_EQ(0, engine.SetStateSettings(1));
  EXPECT_EQ(1, engine.GetStateSettings());
  // Before any dialog is entered both positions are -1, since 0 would be a valid index.
  EXPECT_EQ(-1, engine.GetCurDlg());
  EXPECT_EQ(-1, engine.GetCurSubDlg());
}

// Checks the Linux parts that need a real file system: unique temporary files, the configuration
// file name and the permission bits of installed files.
TEST(LinuxInstallerTest, TempFileAndConfigFileName) {
  TempRoot root;
  // This setting belongs to the whole process, not to the engine, so it would also affect tests
  // that run later; it is put back further down.
  SystemPaths::Current().SetTempFolder(root.path());
  LinuxInstaller engine(0, false, nullptr, nullptr);
  char name[520];
  ASSERT_EQ(0, engine.GetTempFile(name, sizeof(name)));
  std::string prefix = root.path() + "/tolvatemp_";
  EXPECT_EQ(0, std::strncmp(name, prefix.c_str(), prefix.size()));
  // mkstemp replaces the six X characters of the template, so the name is exactly six longer than
  // its fixed part.
  EXPECT_EQ(prefix.size() + 6, std::strlen(name));
  struct stat st;
  ASSERT_EQ(0, stat(name, &st));
  // The file already exists and is empty on return, which keeps the name reserved for the caller.
  EXPECT_EQ(0, st.st_size);
  char other[520];
  ASSERT_EQ(0, engine.GetTempFile(other, sizeof(other)));
  EXPECT_STRNE(name, other);
  // The full path does not fit into eight bytes; the call fails rather than giving a cut name.
  char tiny[8];
  EXPECT_EQ(-1, engine.GetTempFile(tiny, sizeof(tiny)));
  // The folder is not created on demand, so creating a file in a missing one fails.
  SystemPaths::Current().SetTempFolder(root.file("missing"));
  EXPECT_EQ(-1, engine.GetTempFile(name, sizeof(name)));
  // An empty name restores the default folder.
  SystemPaths::Current().SetTempFolder("");

  // The result is 1 even when no configuration file was named, so callers must look at the text.
  EXPECT_EQ(1, engine.getConfigFileName(name, sizeof(name)));
  EXPECT_STREQ("", name);
  // Null is ignored; the long name after it is cut to 519 characters.
  engine.setConfigFileName(nullptr);
  engine.setConfigFileName(std::string(700, 'c').c_str());
  EXPECT_EQ(1, engine.getConfigFileName(name, sizeof(name)));
  EXPECT_EQ(519u, std::strlen(name));

  std::string exe = root.write("tool.bin", "x");
  // Starts without any execute bit, so the later change to 0755 can come only from the engine.
  chmod(exe.c_str(), 0600);
  // The braces zero the entry, so executable starts false and the first call must leave the mode
  // alone.
  FILENAMES entry{};
  engine.applyCustomFileProcessing(exe.c_str(), entry);
  ASSERT_EQ(0, stat(exe.c_str(), &st));
  // The mask drops the file type bits that stat returns in the same field.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  entry.executable = true;
  engine.applyCustomFileProcessing(exe.c_str(), entry);
  ASSERT_EQ(0, stat(exe.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);
}

// Uses its own settings object instead of Current(), so the staging root does not leak into other
// tests.
TEST(SystemPathsTest, StagingRootPrefixesSystemFiles) {
  SystemPaths paths;
  EXPECT_EQ("/var/log/quarn_installs", paths.InstallsRegistry());
  // An argument of another form is refused, so a front-end can offer each argument here and handle
  // the rest itself.
  EXPECT_FALSE(paths.ParseArgument("-other=1"));
  EXPECT_TRUE(paths.ParseArgument("-sysroot=/stage/"));
  // The trailing slash of "/stage/" is dropped, otherwise the joined path would contain two in a
  // row.
  EXPECT_EQ("/stage/var/log/quarn_installs", paths.InstallsRegistry());
  EXPECT_EQ("/stage/etc/profile.d/quarn.sh", paths.ProfileSh());
  EXPECT_EQ("/stage/etc/profile.d/quarn.csh", paths.ProfileCsh());
  EXPECT_EQ("/stage/etc/profile", paths.Profile());
  // The temporary folder is independent of the staging root: the result starts with /t and not
  // with /stage.
  paths.SetTempFolder("/t/");
  EXPECT_EQ("/t/tolvatemp_XXXXXX", paths.TempFileTemplate());
}

}  // namespace

namespace {

// The vtable index a pointer to a virtual member designates (the C++ ABI
// on this platform stores 1 + the byte offset into the vtable).
template <class C, class F>
long slotOf(F C::*member) {
  // Mirrors the two words of a member function pointer. For a virtual function the first holds 1
  // plus the byte offset, so with 8-byte pointers a value of 17 means offset 16 and slot 2.
  struct {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } rep;
  // Stops the build on a platform with another layout, where the copy below would read the wrong
  // bytes.
  static_assert(sizeof(rep) == sizeof(member), "unexpected member pointer layout");
  std::memcpy(&rep, &member, sizeof(rep));
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

// Separately built front-ends call through these slots: the two destructor
// entries, the 57 exchange operations, then the engine's own operations.
TEST(InterfaceLayout, VirtualSlotsKeepTheirOrder) {
  typedef InstallExchangeInfo X;
  // The list follows the declaration order of the interface. It is the fixed reference: a failure
  // means that the header changed in a way that breaks front-ends already built.
  const long exchange[] = {
      slotOf(&X::GetAppName),          slotOf(&X::GetAppMajorVer),
      slotOf(&X::GetAppFullVer),       slotOf(&X::GetAppWebsite),
      slotOf(&X::GetAppSupportEmail),  slotOf(&X::GetInstallLogFile),
      slotOf(&X::GetInstallBackupFile), slotOf(&X::GetUninstallCmd),
      slotOf(&X::GetUninstallXMLFile), slotOf(&X::GetTempFile),
      slotOf(&X::GetInstallHelpURL),   slotOf(&X::GetPreviousInstall),
      slotOf(&X::IsUninstall),         slotOf(&X::GetAliasData),
      slotOf(&X::GetAliasDestination), slotOf(&X::GetDialogInfo),
      slotOf(&X::GetDialogsCount),     slotOf(&X::GetDialogWidth),
      slotOf(&X::GetDialogHeight),     slotOf(&X::GetSubDialogsCount),
      slotOf(&X::GetCurDlg),           slotOf(&X::GetCurSubDlg),
      slotOf(&X::DialogNeedsUpdate),   slotOf(&X::GetDlgItem),
      slotOf(&X::GetDlgItemCount),     slotOf(&X::GetDlgButton),
      slotOf(&X::GetDlgButtonCount),   slotOf(&X::GetField),
      slotOf(&X::GetTaskInfoCount),    slotOf(&X::GetTaskInfo),
      slotOf(&X::GetFieldCount),       slotOf(&X::GetStateCancel),
      slotOf(&X::GetStateFinish),      slotOf(&X::GetStateError),
      slotOf(&X::SetInstallerPath),    slotOf(&X::GetInstallerPath),
      slotOf(&X::GetDialogConditionEval), slotOf(&X::SetStateSettings),
      slotOf(&X::GetStateSettings),    slotOf(&X::GetVarDefaultValue),
      slotOf(&X::GetVar),              slotOf(&X::SetVar),
      slotOf(&X::EvalCondition),       slotOf(&X::PerformButtonAction),
      slotOf(&X::PerformButtonDlgShift), slotOf(&X::EvHelp),
      slotOf(&X::EvBack),              slotOf(&X::EvNext),
      slotOf(&X::EvCancel),            slotOf(&X::EvSetDlg),
      slotOf(&X::EvSetSubDlg),         slotOf(&X::evaluateTriggers),
      slotOf(&X::UpdateTaskList),      slotOf(&X::UpdateTaskListItem),
      slotOf(&X::CustomThemedGUI),     slotOf(&X::GetThemeColour),
      slotOf(&X::GetDlgColour)};
  ASSERT_EQ(57u, sizeof(exchange) / sizeof(exchange[0]));
  // The two destructor entries take slots 0 and 1, so operation i is expected at i + 2: GetAppName
  // at 2 and GetDlgColour, the last, at 58. The message counts operations from 1.
  for (long i = 0; i < 57; ++i) EXPECT_EQ(i + 2, exchange[i]) << "operation " << i + 1;

  typedef Installer I;
  // SetVar is overloaded, so the cast picks the form with one argument; the form with two belongs
  // to the exchange operations above.
  const long added[] = {
      slotOf(&I::runIntegratedUninstall),
      slotOf(static_cast<int (I::*)(const char*)>(&I::SetVar)),
      slotOf(&I::ResetVar),          slotOf(&I::IsInstalled),
      slotOf(&I::UnInstallApplication), slotOf(&I::RegisterApplication),
      slotOf(&I::unregisterApplication), slotOf(&I::isAppRunning),
      slotOf(&I::terminateApp),      slotOf(&I::registerEnvVar),
      slotOf(&I::unregisterEnvVar),  slotOf(&I::updateOSEnvironment),
      slotOf(&I::genDoIniFile),      slotOf(&I::doIniFile),
      slotOf(&I::undoIniFile),       slotOf(&I::doModifyFile),
      slotOf(&I::undoModifyFile),    slotOf(&I::createShortcut),
      slotOf(&I::undoShortcut),      slotOf(&I::runProgram),
      slotOf(&I::copyFile),          slotOf(&I::getConfigFileName),
      slotOf(&I::applyCustomFileProcessing), slotOf(&I::getAppLogFileName),
      slotOf(&I::addFirewallApp),    slotOf(&I::removeFirewallApp),
      slotOf(&I::addFirewallPort),   slotOf(&I::removeFirewallPort)};
  const long count = static_cast<long>(sizeof(added) / sizeof(added[0]));
  ASSERT_EQ(28, count);
  // The engine's own operations follow directly after slot 58, so the 28 entries fill slots 59 to
  // 86.
  for (long i = 0; i < count; ++i) EXPECT_EQ(59 + i, added[i]) << "added operation " << i;
  // Overriding keeps the slot.
  EXPECT_EQ(slotOf(&X::GetTempFile), slotOf(&LinuxInstaller::GetTempFile));
}

// The engine calls a front-end built apart from it through these slots:
// the two destructor entries, then the callbacks in this order. Any two
// swapped in the header move both to the other's slot.
TEST(InterfaceLayout, CallbackSlotsKeepTheirOrder) {
  typedef InstallerUI U;
  const long callbacks[] = {
      slotOf(&U::StartUI),          slotOf(&U::EndUI),
      slotOf(&U::SetDlg),           slotOf(&U::SetSubDlg),
      slotOf(&U::UpdateValidation), slotOf(&U::UpdateSubDlg),
      slotOf(&U::UpdateDlgFields),  slotOf(&U::UpdateDlgCtrls),
      slotOf(&U::ShowUIElements),   slotOf(&U::NBeginDialog),
      slotOf(&U::NBeginSubDialog),  slotOf(&U::NEndDialog),
      slotOf(&U::NEndSubDialog),    slotOf(&U::ClearTasks),
      slotOf(&U::ClearSubCtrls),    slotOf(&U::RetainSubCtrl),
      slotOf(&U::ConfirmCancel),    slotOf(&U::EnableButtons),
      slotOf(&U::Idle),             slotOf(&U::SetOverallProgress),
      slotOf(&U::SetCurrentProgress), slotOf(&U::SetDestination),
      slotOf(&U::StartDecompress),  slotOf(&U::EndDecompress),
      slotOf(&U::ClearList),        slotOf(&U::MessageBox),
      slotOf(&U::ProgressStart),    slotOf(&U::ProgressEnd),
      slotOf(&U::IsGUIInstaller),   slotOf(&U::IgnoreErrors),
      slotOf(&U::SetTask),          slotOf(&U::ShowHelp)};
  const long count = static_cast<long>(sizeof(callbacks) / sizeof(callbacks[0]));
  ASSERT_EQ(32, count);
  for (long i = 0; i < count; ++i) EXPECT_EQ(i + 2, callbacks[i]) << "callback " << i + 1;
}

// The interface can be created by itself, and each operation checked here has a harmless default.
// Front-ends may rely on these values, so they are part of the contract as much as the slot order.
TEST(InterfaceLayout, DefaultBodiesReportNothingUseful) {
  InstallExchangeInfo bare;
  // Known contents show that the failing getters leave buffer and size untouched.
  char buf[8] = "x";
  int size = 5;
  // Pointers to members let one loop check the eleven text getters, which share a signature and
  // the same failing result.
  int (InstallExchangeInfo::*const texts[])(char*, int) = {
      &InstallExchangeInfo::GetAppName,          &InstallExchangeInfo::GetAppMajorVer,
      &InstallExchangeInfo::GetAppFullVer,       &InstallExchangeInfo::GetAppWebsite,
      &InstallExchangeInfo::GetAppSupportEmail,  &InstallExchangeInfo::GetInstallLogFile,
      &InstallExchangeInfo::GetInstallBackupFile, &InstallExchangeInfo::GetUninstallCmd,
      &InstallExchangeInfo::GetUninstallXMLFile, &InstallExchangeInfo::GetTempFile,
      &InstallExchangeInfo::GetInstallHelpURL};
  for (auto getter : texts) EXPECT_EQ(-1, (bare.*getter)(buf, sizeof(buf)));
  EXPECT_EQ(-1, bare.GetAliasDestination("a", buf, sizeof(buf)));
  EXPECT_STREQ("x", buf);
  EXPECT_TRUE(bare.GetAliasData("a", size).isNull());
  EXPECT_EQ(5, size);
  EXPECT_EQ(nullptr, bare.GetDialogInfo(0, 0));
  EXPECT_EQ(0, bare.GetDialogsCount());
  EXPECT_EQ(-1, bare.GetCurDlg());
  EXPECT_EQ(-1, bare.GetCurSubDlg());
  EXPECT_EQ(1, bare.SetInstallerPath("p"));
  EXPECT_EQ(1, bare.GetInstallerPath(buf, sizeof(buf)));
  // The default is 2, a value apart from the 0 and 1 of a plain yes or no, so callers must not
  // treat the result as a boolean.
  EXPECT_EQ(2, bare.GetDialogConditionEval(nullptr));
  EXPECT_EQ(-1, bare.SetStateSettings(1));
  EXPECT_EQ(-1, bare.GetStateSettings());
  EXPECT_EQ(-1, bare.GetVarDefaultValue("a", buf, sizeof(buf)));
  EXPECT_EQ(-1, bare.GetVar("a", buf, sizeof(buf)));
  EXPECT_EQ(-1, bare.SetVar("a", "b"));
  // Even the condition "1" gives 0, because the interface itself evaluates nothing.
  EXPECT_EQ(0, bare.EvalCondition("1"));
  EXPECT_EQ(-1, bare.EvBack(nullptr, 1));
  EXPECT_EQ(-1, bare.EvNext(nullptr, 1));
  EXPECT_EQ(0, bare.EvCancel(nullptr));
  EXPECT_FALSE(bare.CustomThemedGUI());
  // One unset value for the interface and the engine's theme.
  EXPECT_EQ(kColourUnset, bare.GetThemeColour(static_cast<THEMECOLOUR>(0)));
  DLGCOLOURS colours = bare.GetDlgColour(0, 0);
  EXPECT_EQ(kColourUnset, colours.background);
  EXPECT_EQ(kColourUnset, colours.foreground);
  // An engine without a loaded template must give the same unset value as the bare interface, so
  // front-ends need one comparison only.
  LinuxInstaller engine(0, false, nullptr, nullptr);
  EXPECT_EQ(kColourUnset, engine.GetThemeColour(static_cast<THEMECOLOUR>(0)));
}

}  // namespace

namespace {

// Derives from the engine to reach its protected backup fields, so Done() can be tested without
// running a real installation over an old one.
class BackupHoldingEngine : public LinuxInstaller {
 public:
  BackupHoldingEngine() : LinuxInstaller(0, false, nullptr, nullptr) {}
  // Registers files as if a previous installation had been saved: archive and dirList are
  // temporary files, and copy is the temporary duplicate of path.
  void hold(const std::string& archive, const std::string& dirList, const std::string& path,
            const std::string& copy) {
    tutils_strcpy_n(prevInstallBackupFile, archive.c_str(), sizeof(prevInstallBackupFile));
    tutils_strcpy_n(prevInstallDirList, dirList.c_str(), sizeof(prevInstallDirList));
    // AddEmpty returns the index of the new element, and the reference is used before anything
    // else is added to the table.
    TempBackup& b = tempBackups[tempBackups.AddEmpty()];
    b.path = path.c_str();
    b.copy = copy.c_str();
  }
};

// Creates all four files for real, since the test is about what is left on disk. Three are the
// engine's own temporary files and must go; the fourth stands for a file of the user.
TEST(InstallerDone, RemovesTemporaryBackupsButNotTheFilesTheyCopy) {
  TempRoot root;
  BackupHoldingEngine engine;
  const std::string archive = root.write("archive.tmp", "a");
  const std::string dirs = root.write("dirs.tmp", "d");
  const std::string kept = root.write("old_backup.dat", "o");
  const std::string copy = root.write("copy.tmp", "c");
  engine.hold(archive, dirs, kept, copy);
  EXPECT_EQ(0, engine.Done());
  EXPECT_FALSE(TUtils::uniPathOrFileExists(archive.c_str()));
  EXPECT_FALSE(TUtils::uniPathOrFileExists(dirs.c_str()));
  EXPECT_FALSE(TUtils::uniPathOrFileExists(copy.c_str()));
  // This file is known to the table only as the source of a copy, so deleting it would destroy the
  // very data the backup was meant to protect.
  EXPECT_TRUE(TUtils::uniPathOrFileExists(kept.c_str()));
}

}  // namespace
