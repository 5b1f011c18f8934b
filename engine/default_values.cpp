// Default values and the unattended configuration file. Both are a
// DefValues section: the template's gives every variable its default, the
// configuration file replays the choices of an earlier console install on
// top of it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Installer.h"
#include "SystemPaths.h"
#include "file_utils.h"
#include "string_utils.h"
#include "template_text.h"
#include "tutils_string.h"

namespace {

bool startsWithZero(const char* text) { return text != nullptr && text[0] == '0'; }

bool isType(const char* type, const char* keyword) {
  return type != nullptr && TemplateText::StartsWithNoCase(type, keyword);
}

// Clears the defaults flag on every way out, so that recalculation resumes.
class DefaultsScope {
 public:
  explicit DefaultsScope(int& flag) : flag_(flag) { flag_ = 1; }
  ~DefaultsScope() { flag_ = 0; }
  DefaultsScope(const DefaultsScope&) = delete;
  DefaultsScope& operator=(const DefaultsScope&) = delete;

 private:
  int& flag_;
};

}  // namespace

int Installer::GetDefaultValuesFromXML(PXML& doc) {
  DefaultsScope scope(defaultsFlag);
  const int section = TemplateText::FindTagNoCase(doc, "DefValues");
  if (section < 0) return -1;

  PList<int> children(16);
  doc.GetChildren(section, &children);
  auto isValue = [&](int node) { return strcasecmp(TemplateText::Name(doc, node), "Value") == 0; };
  // Each entry may create a variable; sizing the table once keeps a long
  // section from moving every earlier record at each growth step.
  int value_count = 0;
  for (int i = 0; i < children.Count(); ++i) value_count += isValue(children[i]) ? 1 : 0;
  vars.Reserve(vars.Count() + value_count);

  // First pass: every entry that does not keep an old value records its
  // default, emptying the variable.
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    if (!isValue(node)) continue;
    const char* use_old = doc.ParVal(node, "UseOld");
    const char* type = doc.ParVal(node, "DataType");
    const char* name = doc.ParVal(node, "Name");
    if (use_old != nullptr && !startsWithZero(use_old)) continue;
    if (isType(type, "registry")) continue;
    const char* def = type == nullptr ? TemplateText::Text(doc, node) : doc.ParVal(node, "Default");
    if (def == nullptr || name == nullptr) continue;
    SetVarExt(name, "", "", false, def);
  }

  // Second pass: the values themselves, in document order, so the last
  // true entry for a variable wins.
  for (int i = 0; i < children.Count(); ++i) {
    const int node = children[i];
    if (!isValue(node)) continue;
    const char* name = doc.ParVal(node, "Name");
    const char* type = doc.ParVal(node, "DataType");
    if (name == nullptr || type == nullptr) continue;
    const char* condition = doc.ParVal(node, "Condition");
    if (condition != nullptr && EvalCondition(condition) == 0) continue;

    const char* use_old = doc.ParVal(node, "UseOld");
    char old_value[1024];
    const bool exists = GetVar(name, old_value, sizeof(old_value)) != -1;
    if (!exists) old_value[0] = '\0';
    const bool replace = use_old == nullptr || !exists || startsWithZero(use_old);
    const char* text = TemplateText::Text(doc, node);

    if (isType(type, "registry")) {
      logLine("WARNING: Registry value type used on non Windows system (Variable: [%s])", name);
    } else if (isType(type, "installvar")) {
      const char* app = doc.ParVal(node, "AppName");
      if (app == nullptr || text == nullptr) continue;
      char log_path[520];
      log_path[0] = '\0';
      // A missing or malformed installs registry means "no such value", not
      // the end of start-up.
      bool found_log = false;
      try {
        found_log = getAppLogFileName(app, log_path, sizeof(log_path));
      } catch (const GenericError& e) {
        logLine("%s", e.what());
      }
      if (!found_log) continue;
      char found[1024];
      if (getLogFileVar(log_path, text, found, sizeof(found)) != 1) continue;
      SetVarExt(name, replace ? found : nullptr, nullptr, false, found);
    } else if (isType(type, "value")) {
      char expanded[1024];
      if (expandVariables(text != nullptr ? text : "", expanded, sizeof(expanded)) == 0) continue;
      const char* recalc_attr = doc.ParVal(node, "Recalculate");
      bool recalc;
      if (recalc_attr == nullptr || startsWithZero(recalc_attr)) {
        recalc = false;
      } else if (replace) {
        recalc = true;
      } else {
        // A value the user changed earlier stops following its expression.
        char a[1024];
        char b[1024];
        tutils_strcpy_n(a, old_value, sizeof(a));
        tutils_strcpy_n(b, expanded, sizeof(b));
        InstallerStringUtils::correctPathString(a);
        InstallerStringUtils::correctPathString(b);
        recalc = std::strcmp(a, b) == 0;
      }
      SetVarExt(name, replace ? expanded : nullptr, text != nullptr ? text : "", recalc,
                expanded);
    } else if (isType(type, "checkproc")) {
      const bool running = text != nullptr && isAppRunning(text, nullptr);
      SetVar(name, running ? "1" : "0");
    }
  }
  return 0;
}

int Installer::InitDefValues(InstallerUI* ui) {
  int rc = GetDefaultValuesFromXML(xml);
  if (rc != 0 || (modeFlags & 1u) != 0) return rc;

  char config[520];
  config[0] = '\0';
  getConfigFileName(config, sizeof(config));
  if (config[0] == '\0') return 0;

  PXML doc;
  int parse = doc.ParseFile(config);
  if (parse != 0) {
    char message[2048];
    tutils_sprintf_n(message, sizeof(message),
                     "Error loading configuration file \"%s\" (%i). Installation cannot continue.",
                     config, parse);
    if (ui != nullptr) ui->MessageBox(message, 1);
    return -1;
  }
  return GetDefaultValuesFromXML(doc);
}

int Installer::CreateConfigFile(const char* path) {
  if (path == nullptr) return -1;
  PXML doc;
  const int root = doc.SetTagData(-1, "DefValues", nullptr, false);
  if (root < 0) return 1;
  const TUtils::Table<ExcludedVars, 100>& excluded = GetExcludedVars();
  // In a staged run, paths below the staging root are written relative to
  // it: a replay with another -sysroot= (or none) then lands inside its
  // own root, as the registry and the profiles do. Values are expressions,
  // so the root is named as $SYSROOT.
  std::string stage = SystemPaths::Current().Sysroot();
  while (stage.size() > 1 && stage.back() == '/') stage.pop_back();
  if (stage == "/") stage.clear();
  for (const VARINFO& v : vars) {
    bool skip = false;
    for (const ExcludedVars& e : excluded)
      if ((e.mask & 2u) && std::strcmp(e.name.c_str(), v.name) == 0) skip = true;
    if (skip) continue;
    std::string value = v.value;
    if (!stage.empty() && std::strcmp(v.name, "SYSROOT") != 0 &&
        value.compare(0, stage.size(), stage) == 0 &&
        (value.size() == stage.size() || value[stage.size()] == '/'))
      value = "$SYSROOT" + value.substr(stage.size());
    const int node = doc.SetTagData(root, "Value", value.c_str(), true);
    if (node < 0) return 1;
    doc.SetParVal(node, "Name", v.name);
    doc.SetParVal(node, "DataType", "value");
  }

  // Users keep this file: write a sibling first and move it over the old
  // one, so a failed write never leaves half a file behind.
  char temp[1024];
  if (tutils_sprintf_n(temp, sizeof(temp), "%s.XXXXXX", path) < 0) return -1;
  const int fd = mkstemp(temp);
  if (fd < 0) return -1;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  const int rc = doc.WriteFile(temp);
  if (rc != 0) {
    InstallerFileUtils::unlink(temp);
    return rc;
  }
  if (InstallerFileUtils::rename(temp, path) != 0) {
    logLine("ERROR: Replacing configuration file %s: %s", path, std::strerror(errno));
    InstallerFileUtils::unlink(temp);
    return -1;
  }
  return 0;
}
