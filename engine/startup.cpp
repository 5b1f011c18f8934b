// Start-up: load the install template (from the package or from the file an
// action log names), read what the wizard needs, detect a previous
// installation, apply defaults and hand control to the front-end.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Installer.h"
#include "file_utils.h"
#include "log_collector.h"
#include "path_utils.h"
#include "template_text.h"
#include "tutils_string.h"

namespace {

// Messages of the start-up sequence go to the console the caller gave.
class StartupLog {
 public:
  explicit StartupLog(PConsole* console) : console_(console) {}
  void operator()(const char* text) const {
    if (console_ != nullptr) console_->Dump("%s", text);
  }

 private:
  PConsole* console_;
};

// Lends the start-up console to the engine's log member when the member is
// empty, and clears it again at the end of the scope unless someone
// attached another console meanwhile.
class BorrowedConsole {
 public:
  BorrowedConsole(PConsole*& member, PConsole* console) : member_(member) {
    if (member_ == nullptr && console != nullptr) {
      member_ = console;
      lent_ = console;
    }
  }
  ~BorrowedConsole() {
    if (lent_ != nullptr && member_ == lent_) member_ = nullptr;
  }
  BorrowedConsole(const BorrowedConsole&) = delete;
  BorrowedConsole& operator=(const BorrowedConsole&) = delete;

 private:
  PConsole*& member_;
  PConsole* lent_ = nullptr;
};

const char* const kControlTags[Installer::CV_COUNT] = {
    "PreviousInstallation", "ShouldUninstall", "CustomizeSettings", "ProgressDetails",
    "InstallError",         "UninstallError",  "DlgCondition"};

}  // namespace

int Installer::ReadVars() { return initValuesFromLogFile(actionLogFile); }

int Installer::InitValuesFromLog() {
  char name[512];
  if (GetAppName(name, sizeof(name)) != 0) throw InstallerError("ERROR: Obtaining app name");
  char logPath[520] = "";
  if (!getAppLogFileName(name, logPath, sizeof(logPath))) {
    throw InstallerError("ERROR: Obtaining actionlog filename");
  }
  InstallerFileUtils::FileHandle log(InstallerFileUtils::fopenRegular(logPath, "rb"));
  if (log == nullptr) throw InstallerError("ERROR: Opening action file");
  return initValuesFromLogFile(log.get());
}

int Installer::RunInstallerUI(InstallerUI* ui, PConsole* console) {
  StartupLog log(console);
  if (ui == nullptr) {
    log("No installer UI handler specified");
    return -1;
  }
  // A front-end that attached no console of its own gets its start-up
  // console for the engine's messages while this call lasts: the caller
  // keeps it alive only that long, so it is handed back on every return.
  BorrowedConsole borrowed(logConsole, console);
  guiInstall = ui->IsGUIInstaller();

  {
    // The template bytes live only until the document is parsed.
    TUtils::PtrArray<unsigned char> bytes;
    int size = 0;
    if (IsUninstall()) {
      log("Reading installation file name from action log");
      char line[520];
      if (actionLogFile == nullptr || std::fseek(actionLogFile, 0, SEEK_SET) != 0 ||
          std::fgets(line, sizeof(line), actionLogFile) == nullptr) {
        log("ERROR: Could not obtain installation file from action log. Exiting!");
        return -1;
      }
      log("Reading previous installation variables");
      try {
        ReadVars();
      } catch (const GenericError& e) {
        log(e.what());
        log("ERROR: Failed to read variables from log");
      }
      size_t len = std::strlen(line);
      while (len > 0 && std::isspace(static_cast<unsigned char>(line[len - 1]))) line[--len] = '\0';
      log("Reading installation file");
      if (InstallerFileUtils::ReadFileBuf(line, size, bytes) != 0) {
        log("ERROR: Failed reading installation file");
        log("ERROR: Cannot continue due to error(s). Exiting!");
        return -1;
      }
    } else {
      log("Decompressing installation file");
      if (Decompress("install.xml", size, bytes, nullptr) != 0) {
        log("ERROR: Decompressing installation file");
        log("ERROR: Cannot continue due to error(s). Exiting!");
        return -1;
      }
    }
    log("Parsing installation file");
    const char* text = reinterpret_cast<const char*>(bytes.GetBuf());
    if (xml.ParseText(text != nullptr ? text : "", text != nullptr ? static_cast<size_t>(size) : 0) !=
        0) {
      log("ERROR: Parsing installation file. Exiting!");
      return -1;
    }
  }

  log("Getting product description");
  if (GetProductDesc() != 0) return -1;
  log("Getting file sets");
  if (GetFilesInfo() != 0) return -1;
  if (guiInstall != 0) {
    log("Getting GUI colour theme info");
    ExtractColourThemeInfo();
  }
  log("Getting UI dialogs");
  if (ExtractDialogsInfo(IsUninstall() ? 1 : 0) != 0) return -1;
  log("Getting control variables names");
  if (ExtractControlVariableNames() != 0) {
    log("WARNING: There are no control variable names provided in the installation xml!");
  }
  InitExcludeVars();
  if (guiInstall != 0) {
    log("Initializing GUI colour theme");
    InitTheme();
  }
  // One run per product and root at a time; and what a dead run left is
  // put back before this one looks at what is installed.
  if (LockProduct() != 0) return -1;
  if (RecoverInterruptedRun(ui) == 1 && IsUninstall() && !initPath_.empty()) {
    // The log this uninstall opened may be one the recovery replaced.
    if (actionLogFile != nullptr) std::fclose(actionLogFile);
    actionLogFile = InstallerFileUtils::fopenRegular(initPath_.c_str(), "rb");
    if (actionLogFile == nullptr) {
      log("ERROR: The action log is gone after the recovery: nothing is left to uninstall");
      return -1;
    }
  }
  log("Checking for previous installations");
  CheckPreviousInstallation(ui, IsUninstall() ? 1 : 0);
  // Before anything of the old installation is touched or taken over.
  if (previousInstallFound && !IsUninstall() && !SignerChangeAllowed()) {
    log("ERROR: Cannot continue due to error(s). Exiting!");
    return -1;
  }
  if (previousInstallFound) {
    SetVar(controlVars[CV_SHOULD_UNINSTALL], "1");
    log("Initializing previous install's variable values from log");
    try {
      InitValuesFromLog();
    } catch (const GenericError& e) {
      log(e.what());
    }
    // The old log holds what ShouldUninstall was during that installation
    // (usually "0": nothing was there before it); taken over, it would
    // leave the old version in place under the new one. The defaults and
    // a configuration file below may still decide otherwise.
    SetVar(controlVars[CV_SHOULD_UNINSTALL], "1");
  }
  log("Initializing default values");
  if (InitDefValues(ui) != 0) {
    log("ERROR: Parsing XML Default values (This may indicate wrong configuration file format)");
    return -1;
  }
  if (previousInstallFound) SetVar(controlVars[CV_PREVIOUS_INSTALLATION], "1");

  log("Starting installation UI");
  curDlg = 0;
  int result = ui->StartUI();
  log("Ending installation UI");
  ui->EndUI();
  if (result != 0) log("ERROR: There were errors during the installation");
  return result;
}

int Installer::ExtractControlVariableNames() {
  // Section and slot tags are matched without regard to case, like every
  // other tag of the template.
  int section = TemplateText::FindTagNoCase(xml, "InstallerControlVariables");
  if (section < 0) return 1;
  for (int slot = 0; slot < CV_COUNT; ++slot) {
    int child = TemplateText::FindChildNoCase(xml, section, kControlTags[slot]);
    const char* text = TemplateText::Text(xml, child);
    if (child < 0) {
      controlVars[slot][0] = '\0';
      logLine("WARNING: Missing control variable specifier in the installation template. (tag %s)",
              kControlTags[slot]);
    } else if (text == nullptr || text[0] == '\0') {
      controlVars[slot][0] = '\0';
      logLine(
          "WARNING: Missing tag data for variable specifier in the installation template. (tag %s)",
          kControlTags[slot]);
    } else {
      tutils_strcpy_n(controlVars[slot], text, sizeof(controlVars[slot]));
    }
  }
  return 0;
}

void Installer::InitExcludeVars() {
  static const struct {
    ControlVar slot;
    uint32_t mask;
  } kControlExcludes[] = {{CV_PREVIOUS_INSTALLATION, 2}, {CV_PROGRESS_DETAILS, 3},
                          {CV_INSTALL_ERROR, 2},         {CV_UNINSTALL_ERROR, 2},
                          {CV_CUSTOMIZE_SETTINGS, 3},    {CV_DLG_CONDITION, 3}};
  for (const auto& entry : kControlExcludes) {
    excludedVars.Add(ExcludedVars{TUtils::CharString(controlVars[entry.slot]), entry.mask});
  }

  auto addValidation = [this](const DLGINFO& dlg) {
    for (int i = 0; i < dlg.fields.Count(); ++i) {
      const char* var = dlg.fields[i].validationVariable;
      if (var[0] == '\0') continue;
      excludedVars.Add(ExcludedVars{TUtils::CharString(var), 3});
      SetVarExt(var, "1", "1", false, nullptr);
    }
  };
  for (int d = 0; d < dialogs.Count(); ++d) {
    addValidation(dialogs[d]);
    for (int s = 0; s < dialogs[d].subDialogs.Count(); ++s) addValidation(dialogs[d].subDialogs[s]);
  }

  int section = TemplateText::FindTagNoCase(xml, "InstallerExcludeVariables");
  if (section <= 0) return;
  PList<int> children(5);
  xml.GetChildren(section, &children);
  for (int i = 0; i < children.Count(); ++i) {
    const char* text = TemplateText::Text(xml, children[i]);
    if (text == nullptr || text[0] == '\0') continue;
    const char* from = xml.ParVal(children[i], "ExcludeFrom");
    uint32_t mask = 3;
    if (from != nullptr) {
      mask = 0;
      TUtils::Table<TUtils::CharString, 100> tokens;
      TUtils::tokenize(from, ';', tokens);
      for (int t = 0; t < tokens.Count(); ++t) {
        const char* token = tokens[t].c_str();
        if (strcasecmp(token, "all") == 0) {
          mask = 3;
          break;
        }
        if (strcasecmp(token, "log") == 0) mask |= 1;
        if (strcasecmp(token, "config") == 0) mask |= 2;
      }
    }
    excludedVars.Add(ExcludedVars{TUtils::CharString(text), mask});
  }
}

int Installer::CheckPreviousInstallation(InstallerUI*, int fromLog) {
  if (previousInstallRemoved) return -1;
  if (fromLog != 0) return 0;
  bool found = false;
  static const char kLegacyPath[] = "/QuarnGroupInstallation/ProductDesc/LegacyApplication";
  for (int node = xml.FindFullTag(kLegacyPath, -1, nullptr); node >= 0;
       node = xml.FindFullTag(kLegacyPath, node, nullptr)) {
    const char* text = TemplateText::Text(xml, node);
    char legacy[511];
    tutils_strcpy_n(legacy, text != nullptr ? text : "", sizeof(legacy));
    found = IsInstalled(legacy) || found;
  }
  char name[512];
  if (GetAppName(name, sizeof(name)) != 0) {
    previousInstallFound = found;
    return -1;
  }
  found = IsInstalled(name) || found;
  previousInstallFound = found;
  if (found) SetVar(controlVars[CV_PREVIOUS_INSTALLATION], "1");
  return found ? 1 : 0;
}

namespace {

// The key id a signer's base64 public key carries ("Ed", then 8 id
// bytes), as 16 hex digits of the little-endian number minisign shows;
// the key text itself when it is not such a key.
std::string signerKeyIdOf(const std::string& key) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char bytes[12];
  if (key.size() < 16) return key;
  for (size_t group = 0; group < 4; ++group) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char* at = std::strchr(kAlphabet, key[group * 4 + i]);
      if (at == nullptr || *at == '\0') return key;
      bits = bits << 6 | static_cast<uint32_t>(at - kAlphabet);
    }
    bytes[group * 3] = static_cast<unsigned char>(bits >> 16);
    bytes[group * 3 + 1] = static_cast<unsigned char>(bits >> 8);
    bytes[group * 3 + 2] = static_cast<unsigned char>(bits);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string id;
  for (size_t i = 10; i-- > 2;) {
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 15];
  }
  return id;
}

}  // namespace

void Installer::SetPackageSigner(const char* key, bool allowChange) {
  packageSigner_ = key != nullptr ? key : "";
  allowSignerChange_ = allowChange;
}

bool Installer::SignerChangeAllowed() {
  std::vector<std::string> names;
  static const char kLegacyPath[] = "/QuarnGroupInstallation/ProductDesc/LegacyApplication";
  for (int node = xml.FindFullTag(kLegacyPath, -1, nullptr); node >= 0;
       node = xml.FindFullTag(kLegacyPath, node, nullptr)) {
    const char* text = TemplateText::Text(xml, node);
    if (text != nullptr && text[0] != '\0') names.emplace_back(text);
  }
  char name[512];
  if (GetAppName(name, sizeof(name)) == 0) names.emplace_back(name);

  bool allowed = true;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& app = names[i];
    // A legacy name may repeat the product's own: one message per name.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), app) !=
        names.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    std::string installed;
    if (!getAppSigner(app.c_str(), &installed) || installed == packageSigner_) continue;
    const std::string was = signerKeyIdOf(installed);
    const std::string now = packageSigner_.empty()
                                ? std::string("is not signed")
                                : "is signed by another key (key id " + signerKeyIdOf(packageSigner_) + ")";
    if (allowSignerChange_) {
      logLine("WARNING: %s was installed from a package signed by key id %s; this package %s. "
              "Replacing it, as -allowSignerChange asks.",
              app.c_str(), was.c_str(), now.c_str());
      continue;
    }
    char message[1024];
    tutils_sprintf_n(message, sizeof message,
                     "ERROR: %s was installed from a package signed by key id %s, but this package "
                     "%s. Nothing was changed. To replace the installation anyway, run the package "
                     "with -allowSignerChange.",
                     app.c_str(), was.c_str(), now.c_str());
    logLine("%s", message);
    if (errorLog != nullptr) errorLog->AddEntry(message);
    allowed = false;
  }
  return allowed;
}
