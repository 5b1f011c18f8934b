// LinuxInstaller's environment operations: one template entry changes the
// process environment (for the programs the installer starts later), the
// front-end's user-environment map and the environment journal, which
// makes the change permanent in the shell start-up files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LinuxInstaller.h"
#include "log_collector.h"
#include "tutils_string.h"
#include "vars_journal.h"

namespace {

// The longest current value taken from the process environment.
constexpr size_t kCurrentValueChars = 1023;

}  // namespace

bool LinuxInstaller::registerEnvVar(const char* name, const char* value, EnvAction action,
                                    char* out, int outSize, InstallerUI*, int) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  if (action != ENV_REPLACE && action != ENV_APPEND && action != ENV_INSERT) return true;
  // Any other name would make the generated profile line an error (which
  // ends a sourced profile in some shells) or a different command.
  if (!VarsJournal::IsShellName(name)) {
    logLine("ERROR: Environment variable name \"%s\" is not a shell variable name",
            name != nullptr ? name : "");
    return false;
  }
  if (value == nullptr) value = "";
  if (action != ENV_REPLACE) return modifyVar(name, value, action, out, outSize);

  setenv(name, value, 1);
  if (userEnv != nullptr) (*userEnv)[name] = value;
  if (journal != nullptr) {
    VarInfo record;
    record.action = VarsJournal::kSet;
    record.name = name;
    record.value = value;
    journal->add_variable(record, out, outSize);
  }
  return true;
}

bool LinuxInstaller::modifyVar(const char* name, const char* value, EnvAction action, char* out,
                               int outSize) {
  if (name == nullptr) return true;
  if (value == nullptr) value = "";
  if (journal != nullptr) {
    VarInfo record;
    record.action = (action >= ENV_REPLACE && action <= ENV_INSERT)
                        ? static_cast<int>(action)
                        : static_cast<int>(VarsJournal::kNoAction);
    record.name = name;
    record.value = value;
    journal->add_variable(record, out, outSize);
  }

  std::string current;
  bool have_current = false;
  if (userEnv != nullptr) {
    if (const TUtils::CharString* mapped = userEnv->Find(name)) {
      current = mapped->c_str();
      have_current = true;
    }
  }
  if (!have_current) {
    if (const char* env = std::getenv(name)) {
      current.assign(env, std::min(std::strlen(env), kCurrentValueChars));
      have_current = true;
    }
  }
  std::string combined;
  if (!have_current) {
    combined = value;
  } else if (action == ENV_APPEND) {
    combined = current + ":" + value;
  } else {
    combined = std::string(value) + ":" + current;
  }
  if (userEnv != nullptr) (*userEnv)[name] = combined.c_str();
  setenv(name, combined.c_str(), 1);
  return true;
}

bool LinuxInstaller::unregisterEnvVar(const char* entry, InstallerUI*) {
  if (entry == nullptr) return false;
  if (journal != nullptr) journal->uninstall_variable(entry);

  // Only the form "ADDVAR NAME=VALUE" clears the variable in this process.
  // The journal writes "ADDVAR NAME"; the process keeps such a variable,
  // because programs the uninstall still runs may need it (PATH above all).
  const char* blank = std::strchr(entry, ' ');
  if (blank == nullptr || std::strncmp(entry, "ADDVAR", 6) != 0) return false;
  const char* assignment = blank + 1;
  const char* equals = std::strchr(assignment, '=');
  if (equals == nullptr || equals == assignment) return false;
  const std::string name(assignment, static_cast<size_t>(equals - assignment));
  if (name.find(' ') != std::string::npos) return false;
  if (userEnv != nullptr) userEnv->Remove(name.c_str());
  unsetenv(name.c_str());
  return true;
}

bool LinuxInstaller::updateOSEnvironment() {
  // A start-up file that cannot be rewritten (an installation without root
  // rights) does not fail the run: the process environment has the values.
  // The log says why the files were left as they were.
  if (journal != nullptr && !journal->do_work(nullptr)) {
    // A link another user planted is another matter: the run fails, so
    // the user learns that the environment was not set, and why.
    if (journal->LastError().find("refusing to follow the symbolic link") != std::string::npos) {
      logLine("ERROR: Shell start-up files not updated: %s", journal->LastError().c_str());
      bool listed = false;  // a revert meets the same link again
      for (int i = 0; errorLog != nullptr && i < errorLog->GetCount(); ++i) {
        if (journal->LastError() == errorLog->GetEntry(i)) listed = true;
      }
      if (errorLog != nullptr && !listed) errorLog->AddEntry(journal->LastError().c_str());
      return false;
    }
    logLine("WARNING: Shell start-up files not updated: %s", journal->LastError().c_str());
  }
  return true;
}
