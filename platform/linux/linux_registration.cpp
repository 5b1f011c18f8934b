// LinuxInstaller's application registration: the installs registry entry
// written at the end of an installation, its removal, the previous-
// installation question, the action log of a registered application, and
// running the registered uninstall command.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LinuxInstaller.h"
#include "SystemPaths.h"
#include "installs_registry.h"
#include "log_collector.h"
#include "path_utils.h"
#include "tutils_string.h"
#include "vars_journal.h"

namespace {

// Characters that a shell reads differently inside double quotes, or that
// the registry's readers would not give back unchanged: text holding them
// is not registered rather than run differently later.
bool shellSafeInQuotes(const char* text) { return std::strpbrk(text, "$`\\") == nullptr; }

// The registered command cannot be longer than a registry reader takes.
const size_t kMaxCommand = 2047;

}  // namespace

bool LinuxInstaller::RegisterApplication() {
  char name[520];
  if (GetAppName(name, sizeof(name)) != 0) return false;
  char program[2047];
  if (GetUninstallCmd(program, sizeof(program)) != 0) return false;
  char logFile[520];
  if (GetInstallLogFile(logFile, sizeof(logFile)) != 0 || logFile[0] == '\0') {
    tutils_strcpy_n(logFile, "install.log", sizeof(logFile));
  }
  if (!shellSafeInQuotes(program) || !shellSafeInQuotes(name) || !shellSafeInQuotes(logFile)) {
    logLine("ERROR: The application cannot be registered: its name, uninstall program or log "
            "path holds one of $ ` \\");
    return false;
  }

  std::string command = TUtils::escapeCharacter(program, '"', '\\').c_str();
  const bool quoted = command.find(' ') != std::string::npos;
  if (quoted) command = "\"" + command + "\"";

  // A first installation has no old entry to remove; only a removal that
  // really failed is an error.
  const bool wasRegistered = installations_find(name, nullptr, nullptr);
  if (!unregisterApplication(name) && wasRegistered) {
    logLine(
        "ERROR: The installer failed to unregister the application, prior to installation "
        "registration.");
  }

  // The root: the program's path cut before the '/' of its last directory,
  // so /opt/app/uninstall/installer gives /opt/app.
  std::string path = quoted ? command.substr(0, command.size() - 1) : command;
  if (path.size() > 518) path.resize(518);
  std::string root;
  size_t last = path.rfind('/');
  if (last != std::string::npos && last > 0) {
    size_t before = path.rfind('/', last - 1);
    if (before != std::string::npos) {
      root = path.substr(0, before);
      if (quoted) root += '"';
    }
  }

  std::string escapedName = TUtils::escapeCharacter(name, '"', '\\').c_str();
  std::string escapedLog = TUtils::escapeCharacter(logFile, '"', '\\').c_str();
  command += " -uninstallApp=\"" + escapedName + "\" -log=\"" + escapedLog + "\"";
  // A cut command would uninstall with the wrong log, or not at all.
  if (command.size() > kMaxCommand) {
    logLine("ERROR: The uninstall command of %s is longer than %zu characters", name, kMaxCommand);
    return false;
  }
  // An installation from a signed package keeps its signer with it, so
  // that only the same signer's packages replace it.
  const std::string signer = installations_signer_comment(PackageSigner().c_str(), name);
  if (installations_install(name, root.c_str(), command.c_str(),
                            signer.empty() ? nullptr : signer.c_str())) {
    return true;
  }
  // Unregistered, the installation can be neither found nor uninstalled
  // by its command: the user is told, and the run does not count as done.
  registrationFailed_ = true;
  char message[1200];
  tutils_sprintf_n(message, sizeof message, "FAILED to register %s in the installs registry %s",
                   name, SystemPaths::Current().InstallsRegistry().c_str());
  logLine("ERROR: %s", message);
  if (errorLog != nullptr) errorLog->AddEntry(message);
  return false;
}

bool LinuxInstaller::unregisterApplication(const char* name) {
  bool result = installations_uninstall(name) == 1;
  // A product that keeps modules in the shell environment brings the
  // profile blocks up to date with the journal after its removal.
  char modules[128];
  if (journal != nullptr && GetVar("DOVE_MODULES_DIR", modules, sizeof(modules)) != -1) {
    result = journal->do_work(modules) && result;
  }
  return result;
}

bool LinuxInstaller::IsInstalled(char* name) {
  char wanted[512];
  if (name != nullptr) {
    tutils_strcpy_n(wanted, name, sizeof(wanted));
  } else if (GetAppName(wanted, sizeof(wanted)) != 0) {
    return false;
  }
  return installations_find(wanted, nullptr, nullptr);
}

bool LinuxInstaller::UnInstallApplication(char*) {
  char name[300];
  if (GetAppName(name, sizeof(name)) != 0) return false;
  // Room for the longest registered command and " -auto": a cut command
  // would run something else.
  char command[2048 + 8];
  command[0] = '\0';
  char root[512];
  if (!installations_find_sized(name, root, sizeof(root), command, sizeof(command))) return false;
  char* cwd = getcwd(nullptr, 0);
  if (automatic) tutils_strcat_n(command, " -auto", sizeof(command));
  int result = exec_uninstall_cmd(command, frontEndMode == 1);
  if (cwd != nullptr) {
    if (chdir(cwd) != 0) logLine("WARNING: Cannot return to %s: %s", cwd, std::strerror(errno));
    std::free(cwd);
  }
  return result == 0;
}

bool LinuxInstaller::getAppSigner(const char* name, std::string* key) {
  return installations_find_signer(name, key);
}

bool LinuxInstaller::getAppLogFileName(const char* name, char* buf, int size) {
  return installations_find_actionlog(name, buf, size);
}
