// The engine object: construction and tear-down, opening a package or an
// action log, packed-file access, the product description and the simple
// state operations of the exchange interface.
#include "Installer.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "file_utils.h"
#include "log_collector.h"
#include "path_utils.h"
#include "payload.h"
#include "payload_stream.h"
#include "stored_product.h"
#include "run_journal.h"
#include "template_text.h"
#include "tutils_string.h"

namespace {

// The static list lets PackedFiles() hand out a reference even when no package was ever loaded. It
// is built on first use, shared by every engine in the process, and stays empty because callers
// only get it as const.
const PList<COMPFILEINFO>& emptyPackedFiles() {
  static const PList<COMPFILEINFO> empty(5);
  return empty;
}

// The text of the element at section + "/" + tag (null when it is missing
// or has no text).
const char* sectionText(const PXML& xml, const char* section, const char* tag) {
  // The longest path built from this file's constants, the uninstall section plus
  // InstallBackupFile, has 63 characters, so 256 leaves ample room. A much longer section or tag
  // would be cut and then name a different element.
  char path[256];
  tutils_sprintf_n(path, sizeof(path), "%s/%s", section, tag);
  return TemplateText::Text(xml, xml.FindFullTag(path, -1, nullptr));
}

constexpr char kProductDescPath[] = "QuarnGroupInstallation/Desc/ProductDesc";
constexpr char kUninstallPath[] = "QuarnGroupInstallation/Installation/Uninstall";

}  // namespace

// The collector allocated here serves until InitErrorLog replaces it. The path buffers start empty
// because Done() and GetInstallerPath read an empty text as "not set".
Installer::Installer() : errorLog(new LogCollector()) {
  std::memset(controlVars, 0, sizeof(controlVars));
  installerPath[0] = '\0';
  uninstallBackupPath[0] = '\0';
  prevInstallBackupFile[0] = '\0';
  prevInstallDirList[0] = '\0';
  // Action-log lines carry no line numbers or time stamps.
  actionLog.flags = 0;
}

// Only the open log file and an owned collector are released here. Deleting the temporary backup
// files is the work of Done(), so a front-end has to call that first.
Installer::~Installer() {
  if (actionLogFile != nullptr) std::fclose(actionLogFile);
  if (ownsErrorLog) delete errorLog;
}

// Does nothing without an attached console. The text is formatted into a fixed buffer, so a longer
// message is cut to fit 1024 bytes including the terminator.
void Installer::logLine(const char* format, ...) const {
  if (logConsole == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  tutils_vsprintf_n(line, sizeof(line), format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign inside it, for example from a file
  // name, is not read as a format again.
  logConsole->Dump("%s", line);
}

int Installer::Init(const char* path, int payloadOffset, unsigned flags) {
  modeFlags = flags;
  initPath_ = path != nullptr ? path : "";
  if (actionLogFile != nullptr) {
    std::fclose(actionLogFile);
    actionLogFile = nullptr;
  }
  if (flags & 1u) {
    if (path == nullptr) return -1;
    actionLogFile = InstallerFileUtils::fopenRegular(path, "rb");
    return actionLogFile != nullptr ? 0 : -1;
  }
  solidPayload = 0;
  // The payload is inflated on a few worker threads while the install
  // runs: one malloc arena keeps each of them from reserving 64 MiB of
  // address space (which counts against a memory limit), and a fixed
  // mapping threshold gives a fetched file's memory back when it is
  // released instead of letting the heap keep it resident. The engine's
  // callers run on one thread, so the single arena costs them nothing.
  static const bool tuned = [] {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return true;
  }();
  (void)tuned;
  if (payload == nullptr) payload.reset(new PayloadArchive());
  int result;
  int64_t size = 0;
  const int fd = payloadOffset == 0 && path != nullptr ? openPackageFile(path, &size) : -1;
  if (fd < 0) {
    result = payload->Load(path, payloadOffset);
  } else {
    // The launcher may hand over the package users ran, which keeps the
    // product package as a stored record: it is read there, in place.
    // The file is opened once, so what is read is what was looked into.
    int64_t begin = 0, end = 0;
    const int found = FindStoredProduct(fd, &begin, &end);
    if (found == 0) {
      result = payload->LoadRange(fd, begin, end);
    } else if (found < 0) {
      payload->Release();
      result = found;
    } else {
      result = payload->LoadRange(fd, 0, size);
    }
    ::close(fd);
  }
  if (result == 0) solidPayload = payload->IsSolid() ? 1 : 0;
  return result;
}

const PList<COMPFILEINFO>& Installer::PackedFiles() const {
  return payload != nullptr ? payload->Files() : emptyPackedFiles();
}

int Installer::FindPackedFile(const char* alias) const {
  if (payload == nullptr || alias == nullptr) return -1;
  return payload->FindAlias(alias);
}

bool Installer::IsSolidPayload() const { return solidPayload != 0; }

// The payload's own result code is passed on. Without a payload, size becomes 0 and the result is
// -1.
int Installer::Decompress(int index, int& size, TUtils::PtrArray<unsigned char>& data,
                          unsigned char* md5) {
  if (payload == nullptr) {
    size = 0;
    return -1;
  }
  return payload->Fetch(index, size, data, md5);
}

// An unknown alias returns before the fetch, so size and data keep the caller's values, unlike a
// failing fetch by index without a payload.
int Installer::Decompress(const char* alias, int& size, TUtils::PtrArray<unsigned char>& data,
                          unsigned char* md5) {
  int index = FindPackedFile(alias);
  if (index < 0) return -1;
  return Decompress(index, size, data, md5);
}

// The length goes through a local first, so size changes only on success. A caller tells an
// unknown alias by the null array, not by size.
TUtils::PtrArray<unsigned char> Installer::GetAliasData(const char* alias, int& size) {
  TUtils::PtrArray<unsigned char> data;
  int index = FindPackedFile(alias);
  if (index < 0) return data;
  int got = 0;
  if (Decompress(index, got, data, nullptr) == 0) size = got;
  return data;
}

// The new collector stays the caller's property and may be null. Clearing the ownership flag keeps
// the destructor from deleting it.
void Installer::InitErrorLog(LogCollector* collector) {
  if (ownsErrorLog) delete errorLog;
  errorLog = collector;
  ownsErrorLog = false;
}

int Installer::Done() {
  // The run ends here: whatever it did stays, so its record goes.
  CommitRun();
  if (payload != nullptr) payload->Release();
  solidPayload = 0;
  if (actionLogFile != nullptr) {
    std::fclose(actionLogFile);
    actionLogFile = nullptr;
  }
  if (prevInstallBackupFile[0] != '\0') {
    std::remove(prevInstallBackupFile);
    prevInstallBackupFile[0] = '\0';
  }
  if (prevInstallDirList[0] != '\0') {
    std::remove(prevInstallDirList);
    prevInstallDirList[0] = '\0';
  }
  for (int i = 0; i < tempBackups.Count(); ++i) {
    if (!tempBackups[i].copy.empty()) std::remove(tempBackups[i].copy.c_str());
  }
  tempBackups.clear();
  return 0;
}

// ---- product description ----

int Installer::GetProductDesc() { return xml.FindTag("ProductDesc", -1) < 0 ? -1 : 0; }

// Missing and empty elements both give -1 with an emptied buffer. A text that is too long is cut
// and still gives 0: "Tool Suite" with size 5 yields "Tool".
int Installer::productText(const char* tag, char* buf, int size) {
  if (buf == nullptr) return -1;
  if (size > 0) buf[0] = '\0';
  const char* text = sectionText(xml, kProductDescPath, tag);
  if (text == nullptr || text[0] == '\0') return -1;
  if (size < 1) return 0;
  std::memset(buf, 0, static_cast<size_t>(size));
  tutils_strcpy_n(buf, text, size);
  return 0;
}

int Installer::GetAppName(char* buf, int size) { return productText("Fullname", buf, size); }
int Installer::GetAppMajorVer(char* buf, int size) {
  return productText("MajorVersion", buf, size);
}
int Installer::GetAppWebsite(char* buf, int size) { return productText("Website", buf, size); }
int Installer::GetAppSupportEmail(char* buf, int size) {
  return productText("Supportemail", buf, size);
}
int Installer::GetInstallHelpURL(char* buf, int size) {
  return productText("InstallHelpURL", buf, size);
}

// Joins the three parts with dots, so 3, 05 and 02 give "3.05.02" with leading zeros kept. All
// three must have text; when one is missing the result is -1 and the parts already joined remain
// in buf.
int Installer::GetAppFullVer(char* buf, int size) {
  if (buf == nullptr) return -1;
  // A buffer without room still learns whether the version is complete;
  // it only receives no text.
  const bool room = size > 0;
  if (room) std::memset(buf, 0, static_cast<size_t>(size));
  static const char* const kParts[] = {"MajorVersion", "MinorVersion", "MinestVersion"};
  for (int i = 0; i < 3; ++i) {
    const char* text = sectionText(xml, kProductDescPath, kParts[i]);
    if (text == nullptr || text[0] == '\0') return -1;
    if (room) tutils_strcat_n(buf, text, size);
    if (room && i < 2) tutils_strcat_n(buf, ".", size);
  }
  return 0;
}

// The element's text may hold variables in brackets, which ExpandString resolves: with STDROOT set
// to /opt/x, "[STDROOT]/b.dat" becomes "/opt/x/b.dat". The result is that of the expansion.
int Installer::uninstallPath(const char* tag, char* buf, int size) {
  if (buf == nullptr) return -1;
  if (size > 0) buf[0] = '\0';
  const char* text = sectionText(xml, kUninstallPath, tag);
  if (text == nullptr || text[0] == '\0') return -1;
  return ExpandString(text, buf, size);
}

int Installer::GetInstallLogFile(char* buf, int size) {
  return uninstallPath("InstallLogFile", buf, size);
}
int Installer::GetInstallBackupFile(char* buf, int size) {
  return uninstallPath("InstallBackupFile", buf, size);
}
int Installer::GetUninstallCmd(char* buf, int size) {
  return uninstallPath("UninstallCmd", buf, size);
}
int Installer::GetUninstallXMLFile(char* buf, int size) {
  return uninstallPath("UninstallXmlFile", buf, size);
}

// ---- simple state ----

bool Installer::GetPreviousInstall() const { return previousInstallFound; }
bool Installer::IsUninstall() const { return (modeFlags & 1u) != 0; }
int Installer::GetCurDlg() const { return curDlg; }
int Installer::GetCurSubDlg() const { return curSubDlg; }
int Installer::GetStateCancel() const { return stateCancel; }
int Installer::GetStateFinish() const { return stateFinish; }
int Installer::GetStateError() const { return stateError; }

int Installer::SetInstallerPath(const char* path) {
  if (path == nullptr) return 1;
  tutils_strcpy_n(installerPath, path, sizeof(installerPath));
  return 0;
}

// A path set explicitly wins over the location of the running program. When neither is available
// the buffer is empty and the result is still 0, so callers must check the text too.
int Installer::GetInstallerPath(char* buf, int size) const {
  if (buf == nullptr || size < 1) return 1;
  if (installerPath[0] != '\0') {
    tutils_strcpy_n(buf, installerPath, size);
  } else if (!getProcessPath(buf, size)) {
    buf[0] = '\0';
  }
  return 0;
}

int Installer::SetStateSettings(SETTINGSTATE state) {
  settingsState = state;
  return 0;
}

SETTINGSTATE Installer::GetStateSettings() const { return settingsState; }

int Installer::EvHelp(InstallerUI*) { return 0; }

// The result only tells whether there was a front-end to ask; the user's answer is found in
// GetStateCancel(). A refusal does not clear an earlier confirmation.
int Installer::EvCancel(InstallerUI* ui) {
  if (ui == nullptr) return -1;
  if (ui->ConfirmCancel() != 0) stateCancel = 1;
  return 0;
}

// ---- platform defaults ----

int Installer::runIntegratedUninstall(InstallerUI*, const char*) { return -1; }
bool Installer::IsInstalled(char*) { return false; }
bool Installer::UnInstallApplication(char*) { return true; }
bool Installer::RegisterApplication() { return true; }
bool Installer::unregisterApplication(const char*) { return true; }
void Installer::applyCustomFileProcessing(const char*, const FILENAMES&) {}
bool Installer::getAppLogFileName(const char*, char*, int) { return false; }
bool Installer::getAppSigner(const char*, std::string*) { return false; }
