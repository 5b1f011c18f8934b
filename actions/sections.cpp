// The template sections that change the system outside the installed
// directories: environment variables, INI entries, shortcuts and firewall
// exceptions. Each entry is read from the template, its variable
// references expanded, handed to the platform, and recorded in the action
// log once the platform reports it done, so that the uninstall can undo
// exactly what was made.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Installer.h"
#include "file_system.h"
#include "log_ahead.h"
#include "log_collector.h"
#include "path_utils.h"
#include "string_utils.h"
#include "template_text.h"
#include "tutils_string.h"

using TemplateText::EqualsNoCase;
using TemplateText::HasAttr;

namespace {

constexpr int kValueSize = 512;
constexpr int kPathSize = 520;
constexpr int kRecordSize = 4096;
constexpr int kUndoCopyChars = 1563;
// Separates the fields of an action log record; undoFirewallAction splits its entry at the same
// character.
constexpr char kTab = 9;
constexpr const char* kDefaultShortcutDescription = "Quarn Group installer shortcut";

// Calls fn(node) for every "Add" child (any letter case) of every element
// named tag, in document order; fn returns false to give up the rest of
// that element, the later ones still being read. After each element the
// front-end's list is refreshed.
template <class Fn>
void forEachAddEntry(const PXML& doc, const char* tag, InstallerUI* ui, Fn fn) {
  TemplateText::ForEachElement(doc, tag, [&](int section) {
    PList<int> children = TemplateText::Children(doc, section);
    for (int i = 0; i < children.Count(); ++i) {
      const int node = children[i];
      if (!EqualsNoCase(TemplateText::Name(doc, node), "Add")) continue;
      // Leaves only the loop over this element's children, so the refresh below still happens and
      // the next element is still visited.
      if (!fn(node)) break;
    }
    if (ui != nullptr) ui->EndDecompress(nullptr, true);
  });
}

// A condition that is present and evaluates to false passes its element
// over; a missing one lets it through.
bool conditionHolds(const Installer& engine, const PXML& doc, int node) {
  const char* condition = doc.ParVal(node, "Condition");
  return condition == nullptr || engine.EvalCondition(condition) != 0;
}

}  // namespace

int Installer::UpdateEnv(PConsole& log, InstallerUI* ui) {
  int result = 0;
  bool registered = false;
  TemplateText::ForEachElement(xml, "Environment", [&](int section) {
    if (!conditionHolds(*this, xml, section)) return;
    PList<int> children = TemplateText::Children(xml, section);
    for (int i = 0; i < children.Count(); ++i) {
      const int node = children[i];
      const char* tag = TemplateText::Name(xml, node);
      EnvAction action;
      if (EqualsNoCase(tag, "Replace")) {
        action = ENV_REPLACE;
      } else if (EqualsNoCase(tag, "Append")) {
        action = ENV_APPEND;
      } else if (EqualsNoCase(tag, "Insert")) {
        action = ENV_INSERT;
      } else {
        continue;
      }
      const char* name = xml.ParVal(node, "VarName");
      const char* text = TemplateText::Text(xml, node);
      if (name == nullptr || text == nullptr || !conditionHolds(*this, xml, node)) continue;
      char value[kValueSize];
      ExpandString(text, value, sizeof(value));
      TUtils::removeDoubleSlashes(value);
      char record[kRecordSize];
      record[0] = '\0';
      if (!registerEnvVar(name, value, action, record, sizeof(record), ui,
                          HasAttr(xml, node, "IsPath") ? 1 : 0)) {
        result = 1;
        break;
      }
      log.Dump("%s%c%s", "ENV", kTab, record);
      registered = true;
    }
    if (ui != nullptr) ui->EndDecompress(nullptr, true);
  });
  if (registered && result == 0) {
    // The shell start-up files change only now, and only once the ENV
    // entries that undo it are durable.
    LogAhead ahead(log, &log == &actionLog ? &actionLog : nullptr, GetFileSystem());
    if (!ahead.Sync()) {
      logLine("ERROR: Could not write to the action log: %s", std::strerror(errno));
      result = 1;
    } else if (!updateOSEnvironment()) {
      result = 1;
    }
  }
  return result;
}

// Returns 0, or 1 if an entry failed without IgnoreErrors. An entry lacking its file, section, key
// or text is skipped and is not an error.
int Installer::UpdateINI(PConsole& log, InstallerUI* ui) {
  int result = 0;
  forEachAddEntry(xml, "IniFiles", ui, [&](int node) {
    const char* file_attr = xml.ParVal(node, "FileName");
    const char* section_attr = xml.ParVal(node, "Section");
    const char* key_attr = xml.ParVal(node, "Key");
    const char* text = TemplateText::Text(xml, node);
    if (file_attr == nullptr || section_attr == nullptr || key_attr == nullptr ||
        text == nullptr || !conditionHolds(*this, xml, node))
      return true;
    char file[kValueSize], section_name[kValueSize], key[kValueSize], value[kValueSize],
        before_key[kValueSize];
    ExpandString(file_attr, file, sizeof(file));
    TUtils::removeDoubleSlashes(file);
    ExpandString(section_attr, section_name, sizeof(section_name));
    ExpandString(key_attr, key, sizeof(key));
    ExpandString(text, value, sizeof(value));
    TUtils::removeDoubleSlashes(value);
    ExpandString(xml.ParVal(node, "BeforeKey"), before_key, sizeof(before_key));
    char record[kRecordSize];
    record[0] = '\0';
    const bool ok = doIniFile(file, section_name, key, value, INI_ADD, record, sizeof(record),
                              ui, HasAttr(xml, node, "IsPath") ? 1 : 0, before_key);
    // Only the presence of IgnoreErrors is asked for here, not its value. A failed entry that
    // carries it neither sets the result nor stops the entries after it.
    if (ok || HasAttr(xml, node, "IgnoreErrors")) {
      log.Dump("%s%c%s", "INI", kTab, record);
    } else {
      result = 1;
      // Gives up the rest of this IniFiles element; forEachAddEntry still goes on to the next one.
      return false;
    }
    return true;
  });
  return result;
}

int Installer::UpdateShortcuts(PConsole& log, InstallerUI* ui) {
  int result = 0;
  forEachAddEntry(xml, "Shortcuts", ui, [&](int node) {
    const char* type_attr = xml.ParVal(node, "Type");
    ShortcutType type;
    if (type_attr == nullptr) return true;
    if (std::strcmp(type_attr, "Symlink") == 0) {
      type = SHORTCUT_SYMLINK;
    } else if (std::strcmp(type_attr, "File") == 0) {
      type = SHORTCUT_FILE;
    } else if (std::strcmp(type_attr, "URL") == 0) {
      type = SHORTCUT_URL;
    } else if (std::strcmp(type_attr, "Uninstall") == 0) {
      type = SHORTCUT_UNINSTALL;
    } else {
      return true;
    }
    const char* file_name = TemplateText::Text(xml, node);
    const char* dest_attr = xml.ParVal(node, "Dest");
    const char* target_attr = xml.ParVal(node, "Target");
    if (file_name == nullptr || dest_attr == nullptr) return true;
    if (target_attr == nullptr && type != SHORTCUT_UNINSTALL) return true;
    if (!conditionHolds(*this, xml, node)) return true;

    char dest[kPathSize], target[kPathSize], arguments[kPathSize], start_path[kPathSize];
    ExpandString(dest_attr, dest, sizeof(dest));
    tutils_strcat_n(dest, "/", sizeof(dest));
    TUtils::removeDoubleSlashes(dest);
    ExpandString(xml.ParVal(node, "StartPath"), start_path, sizeof(start_path));
    TUtils::removeDoubleSlashes(start_path);
    ExpandString(target_attr, target, sizeof(target));
    if (type != SHORTCUT_URL) TUtils::removeDoubleSlashes(target);
    ExpandString(xml.ParVal(node, "Arguments"), arguments, sizeof(arguments));
    const char* description = xml.ParVal(node, "Description");
    if (description == nullptr) description = kDefaultShortcutDescription;

    // The entries of the folders and the shortcut about to be made,
    // durable before they are: a shortcut's record is its kind and path,
    // and none is made for a path that already holds something.
    TUtils::FileSystem& fs = GetFileSystem();
    // A path cut to the buffer would name some other file.
    char path[kPathSize];
    const bool fits = tutils_sprintf_n(path, sizeof(path), "%s%s", dest, file_name) >= 0;
    auto dirEntry = [&](int levels) {
      return std::string("DIR") + kTab + std::to_string(levels) + kTab + dest;
    };
    std::vector<std::string> predicted;
    const int missing = TUtils::MissingDirLevels(fs, dest);
    if (missing > 0) predicted.push_back(dirEntry(missing));
    struct stat st;
    if (fits && (missing > 0 || fs.Lstat(path, &st) != 0)) {
      const char* kind = type == 0 || type == SHORTCUT_SYMLINK ? "SYMLINK" : "SHORTCUT";
      predicted.push_back(std::string("SHORTCUT") + kTab + kind + kTab + path + "\n");
    }
    LogAhead ahead(log, &log == &actionLog ? &actionLog : nullptr, fs);
    std::vector<std::string> actual;
    if (!ahead.Write(std::move(predicted))) {
      ahead.Settle(actual);
      logLine("ERROR: Could not write to the action log: %s", std::strerror(errno));
      result = 1;
      return false;
    }

    int created = 0;
    if (TUtils::CreateDirChain(fs, dest, created) != 0) {
      logLine("ERROR: Creating shortcut directory %s: %s", dest, std::strerror(errno));
      ahead.Settle(actual);
      result = 1;
      return false;
    }
    if (created > 0) actual.push_back(dirEntry(created));

    if (!fits) {
      logLine("ERROR: Shortcut path too long: %s%s", dest, file_name);
      ahead.Settle(actual);
      result = 1;
      return false;
    }
    char record[kRecordSize];
    record[0] = '\0';
    if (!createShortcut(type, path, target, description, arguments, start_path, record,
                        sizeof(record), ui)) {
      ahead.Settle(actual);
      result = 1;
      return false;
    }
    // Nothing is recorded for a path that already held something.
    if (record[0] != '\0') actual.push_back(std::string("SHORTCUT") + kTab + record);
    ahead.Settle(actual);
    return true;
  });
  return result;
}

int Installer::UpdateFirewall(PConsole& log, InstallerUI* ui) {
  const int section = xml.FindTag("Firewall", -1);
  if (section < 0) return 0;
  int result = 0;
  PList<int> children = TemplateText::Children(xml, section);
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    const char* tag = TemplateText::Name(xml, node);
    const char* name = TemplateText::Text(xml, node);
    if (std::strcmp(tag, "Port") == 0) {
      const char* number = xml.ParVal(node, "Port");
      if (name == nullptr || number == nullptr || !conditionHolds(*this, xml, node)) continue;
      FirewallPort port;
      std::memset(&port, 0, sizeof(port));
      tutils_strcpy_n(port.name, name, sizeof(port.name));
      port.number = std::strtol(number, nullptr, 10);
      const char* protocols = xml.ParVal(node, "Protocol");
      if (protocols == nullptr) {
        port.protocols = 3;
      } else {
        TemplateText::ForEachToken(protocols, [&](std::string_view token) {
          if (token == "TCP") {
            port.protocols |= 1;
          } else if (token == "UDP") {
            port.protocols |= 2;
          } else {
            logLine("WARNING: (Firewall): Unrecognized attribute token for protocol specification");
          }
          return true;
        });
      }
      const bool ok = addFirewallPort(port);
      char message[512];
      tutils_sprintf_n(message, sizeof(message), "Firewall: %s port %ld",
                       ok ? "Added" : "FAILED to add", port.number);
      if (ui != nullptr) ui->EndDecompress(message, false);
      if (ok) {
        log.Dump("%s%c%s%c%s", "FIREWALL", kTab, "PORT", kTab, port.name);
      } else {
        if (ui != nullptr && errorLog != nullptr) errorLog->AddEntry(message);
        result = -1;
      }
    } else if (std::strcmp(tag, "Application") == 0) {
      const char* target_attr = xml.ParVal(node, "Target");
      if (name == nullptr || target_attr == nullptr || !conditionHolds(*this, xml, node)) continue;
      char target[kPathSize];
      ExpandString(target_attr, target, sizeof(target));
      InstallerStringUtils::correctPathString(target);
      const bool ok = addFirewallApp(target, name);
      char message[kPathSize];
      tutils_sprintf_n(message, sizeof(message), "Firewall: %s exception for application: %s",
                       ok ? "Added" : "FAILED to add", target);
      if (ui != nullptr) ui->EndDecompress(message, false);
      if (ok) {
        log.Dump("%s%c%s%c%s", "FIREWALL", kTab, "APP", kTab, target);
      } else {
        if (ui != nullptr && errorLog != nullptr) errorLog->AddEntry(message);
        result = -1;
      }
    }
  }
  return result;
}

// Takes the part of a firewall record after its leading "FIREWALL" field. For "PORT", a tab and
// "web", the kind is PORT and the value passed to removeFirewallPort is "web". Returns whether the
// removal succeeded.
bool Installer::undoFirewallAction(const char* entry, InstallerUI* ui) {
  if (entry == nullptr) return false;
  char copy[kUndoCopyChars + 1];
  tutils_strcpy_n(copy, entry, sizeof(copy));
  const char* value = std::strchr(copy, kTab);
  if (value == nullptr) {
    // Without a tab there is no value; an empty string keeps the calls and messages below free of
    // null pointers.
    value = "";
  } else {
    while (*value == kTab) ++value;
  }
  bool ok;
  char message[kPathSize];
  if (std::strncmp(copy, "APP", 3) == 0) {
    ok = removeFirewallApp(value);
    tutils_sprintf_n(message, sizeof(message), "%s application from firewall: %s",
                     ok ? "Removed" : "FAILED to remove", value);
  } else if (std::strncmp(copy, "PORT", 4) == 0) {
    ok = removeFirewallPort(value);
    tutils_sprintf_n(message, sizeof(message), "%s port from firewall: %s",
                     ok ? "Removed" : "FAILED to remove", value);
  } else {
    // An unknown kind is reported as not undone, and nothing is shown to the user.
    return false;
  }
  if (ui != nullptr) ui->EndDecompress(message, false);
  return ok;
}
