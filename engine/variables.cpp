// The variable store: template variables in creation order, the built-in
// read-only names, environment references, the two expansion syntaxes and
// dependent recalculation. Lookups go through a name index kept beside the
// table, so a reference costs one hash probe, not a scan; the index always
// names the last record of a name, which is what a scan from the end finds.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Installer.h"
#include "path_utils.h"
#include "string_utils.h"
#include "tutils_string.h"

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const char* probeCommand(const char* command) {
  return std::system(command) == 0 ? "1" : "0";
}

// Copies text into a record field and collapses separator runs.
void storeField(char* field, int capacity, const char* text) {
  tutils_strcpy_n(field, text, capacity);
  TUtils::removeDoubleSlashes(field);
}

}  // namespace

void Installer::indexVar(int index) {
  if (varIndex_.Find(vars[index].name) != nullptr) duplicateVarNames_ = true;
  varIndex_[vars[index].name] = index;
}

int Installer::findVarIndex(const char* name) const {
  const int* index = varIndex_.Find(name);
  return index != nullptr ? *index : -1;
}

int Installer::lookupVar(const char* name, const char** value, char* scratch,
                         int scratchSize) const {
  *value = nullptr;
  if (name == nullptr || name[0] == '\0') return -1;
  if (name[0] == '$') {
    const char* env = std::getenv(name + 1);
    if (env == nullptr) {
      logLine("WARNING: Environment variable \"%s\" is not defined!", name + 1);
      return -1;
    }
    *value = env;
    return -2;
  }
  if (strcasecmp(name, "HAVE_RPM") == 0) {
    *value = probeCommand("rpm --version > /dev/null 2>&1");
    return -2;
  }
  if (strcasecmp(name, "HAVE_DPKG") == 0) {
    *value = probeCommand("dpkg --version > /dev/null 2>&1");
    return -2;
  }
  if (strcasecmp(name, "GUI_INSTALL") == 0) {
    *value = guiInstall != 0 ? "1" : "0";
    return -2;
  }
  if (strcasecmp(name, "INSTALLER_DIR") == 0) {
    if (scratch == nullptr || scratchSize < 1 || !getProcessPath(scratch, scratchSize)) {
      if (scratch != nullptr && scratchSize > 0) scratch[0] = '\0';
      *value = "";
    } else {
      *value = scratch;
    }
    return -2;
  }
  if (strcasecmp(name, "WX_PORT") == 0) {
    *value = "linux_console";
    return -2;
  }
  int index = findVarIndex(name);
  if (index >= 0) *value = vars[index].value;
  return index;
}

int Installer::GetVar(const char* name, char* buf, int size) const {
  char scratch[520];
  const char* value = nullptr;
  int result = lookupVar(name, &value, scratch, sizeof(scratch));
  if (buf == nullptr || size < 1) return result;
  if (result == -1) {
    if (name != nullptr && name[0] == '$') buf[0] = '\0';
    return -1;
  }
  if (result >= 0) std::memset(buf, 0, static_cast<size_t>(size));
  tutils_strcpy_n(buf, value, size);
  return result;
}

int Installer::SetVar(const char* name, const char* value) {
  return SetVarExt(name, value, nullptr, false, nullptr);
}

int Installer::SetVarDefaultValue(const char* name, const char* defaultValue) {
  return SetVarExt(name, nullptr, nullptr, false, defaultValue);
}

int Installer::GetVarDefaultValue(const char* name, char* buf, int size) const {
  if (name == nullptr || buf == nullptr) return -1;
  int index = findVarIndex(name);
  if (index < 0) return -1;
  if (duplicateVarNames_) {
    // The first record of the name, not the last one GetVar answers with.
    for (int i = 0; i < index; ++i) {
      if (std::strcmp(vars[i].name, vars[index].name) == 0) {
        index = i;
        break;
      }
    }
  }
  if (size > 0) tutils_strcpy_n(buf, vars[index].defaultValue, size);
  return index;
}

int Installer::SetVarExt(const char* name, const char* value, const char* expression,
                         bool recalculate, const char* defaultValue) {
  if (name == nullptr || name[0] == '\0') return -1;
  char scratch[1024];
  int index = GetVar(name, scratch, sizeof(scratch));
  if (index == -2) return -1;
  if (index == -1) {
    index = vars.AddEmpty();
    VARINFO& v = vars[index];
    tutils_strcpy_n(v.name, name, sizeof(v.name));
    storeField(v.defaultValue, sizeof(v.defaultValue), defaultValue != nullptr ? defaultValue : "");
    // A new variable without a value starts at its default.
    storeField(v.value, sizeof(v.value), value != nullptr ? value : v.defaultValue);
    storeField(v.expression, sizeof(v.expression), expression != nullptr ? expression : "");
    v.recalculate = recalculate;
    indexVar(index);
    return 0;
  }
  VARINFO& v = vars[index];
  tutils_strcpy_n(v.name, name, sizeof(v.name));
  if (defaultValue != nullptr) storeField(v.defaultValue, sizeof(v.defaultValue), defaultValue);
  if (value != nullptr) storeField(v.value, sizeof(v.value), value);
  if (expression != nullptr) storeField(v.expression, sizeof(v.expression), expression);
  v.recalculate = recalculate;
  recalcVariables(index);
  return 0;
}

int Installer::SetVar(const char* assignment) {
  if (assignment == nullptr) return -2;
  // name: between the first '[' and the last ']'; value: between the first
  // and the last '\''. A missing delimiter widens that side to the text's
  // end; a closing delimiter at or before its opening one is an error.
  char name[1024];
  char value[1024];
  struct Part {
    char open, close;
    char* out;
  } parts[2] = {{'[', ']', name}, {'\'', '\'', value}};
  size_t len = std::strlen(assignment);
  for (const Part& part : parts) {
    const char* open = std::strchr(assignment, part.open);
    const char* close = std::strrchr(assignment, part.close);
    size_t start = open != nullptr ? static_cast<size_t>(open - assignment) + 1 : 0;
    size_t stop = close != nullptr ? static_cast<size_t>(close - assignment) : len;
    if (open != nullptr && close != nullptr && close <= open) return -2;
    if (stop < start) return -2;
    size_t n = stop - start;
    if (n > 1023) n = 1023;
    std::memcpy(part.out, assignment + start, n);
    part.out[n] = '\0';
  }
  return SetVar(name, value);
}

int Installer::ResetVar(const char* name, bool recalculate) {
  int index = GetVar(name, nullptr, 0);
  if (index < 0) return -1;
  VARINFO& v = vars[index];
  char expanded[520];
  if (expandVariables(v.expression, expanded, sizeof(expanded)) == 1) {
    storeField(v.value, sizeof(v.value), expanded);
  }
  v.recalculate = recalculate;
  return 0;
}

void Installer::recalcVariables(int changed) {
  if (defaultsFlag != 0) return;
  std::vector<int> list;
  for (int i = vars.Count() - 1; i >= 0; --i) {
    if (vars[i].recalculate && i != changed) list.push_back(i);
  }
  const int k = static_cast<int>(list.size());
  if (k == 0) return;

  // Who names whom: listed record r depends on listed record c (r != c)
  // when r's expression holds "$" followed by c's name. Rather than test
  // every pair, each "$" of an expression is looked up once per name
  // length in use, so the cost follows the references, not k * k.
  std::unordered_map<std::string_view, int> first_named;  // name -> first listed record
  first_named.reserve(static_cast<size_t>(k));
  std::vector<int> next_named(static_cast<size_t>(k), -1);  // further records of that name
  std::vector<int> last_named(static_cast<size_t>(k), -1);
  const size_t kMaxExpression = sizeof(vars[0].expression) - 1;
  std::vector<bool> length_used(kMaxExpression + 1, false);
  std::vector<size_t> lengths;
  for (int r = 0; r < k; ++r) {
    std::string_view name(vars[list[r]].name, strnlen(vars[list[r]].name, sizeof(vars[0].name)));
    if (name.size() > kMaxExpression) continue;  // no expression can hold it
    auto [it, inserted] = first_named.emplace(name, r);
    if (inserted) {
      last_named[r] = r;
    } else {
      next_named[last_named[it->second]] = r;
      last_named[it->second] = r;
    }
    if (!length_used[name.size()]) {
      length_used[name.size()] = true;
      lengths.push_back(name.size());
    }
  }
  std::vector<int> dep_start(static_cast<size_t>(k) + 1, 0);
  std::vector<int> deps;
  std::vector<int> found;
  for (int r = 0; r < k; ++r) {
    dep_start[r] = static_cast<int>(deps.size());
    const char* expression = vars[list[r]].expression;
    const size_t len = strnlen(expression, sizeof(vars[0].expression));
    found.clear();
    for (size_t q = 0; q < len; ++q) {
      if (expression[q] != '$') continue;
      for (size_t name_len : lengths) {
        if (q + 1 + name_len > len) continue;
        auto it = first_named.find(std::string_view(expression + q + 1, name_len));
        if (it == first_named.end()) continue;
        for (int c = it->second; c >= 0; c = next_named[c])
          if (c != r) found.push_back(c);
      }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    deps.insert(deps.end(), found.begin(), found.end());
  }
  dep_start[k] = static_cast<int>(deps.size());

  // One pass of pairwise swaps; templates keep their chains simple enough
  // for this to put a dependency first, and stored templates rely on the
  // exact order it produces, so it is not replaced by a full sort. For
  // each position i, the record there is swapped with every later record
  // it depends on, in position order; jumping straight to the next such
  // position gives the same order as testing every later one.
  std::vector<int> order(static_cast<size_t>(k));
  std::vector<int> pos(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) order[i] = pos[i] = i;
  for (int i = 0; i + 1 < k; ++i) {
    int from = i;
    for (;;) {
      const int e = order[i];
      int next = k;
      for (int d = dep_start[e]; d < dep_start[e + 1]; ++d) {
        const int at = pos[deps[d]];
        if (at > from && at < next) next = at;
      }
      if (next == k) break;
      const int y = order[next];
      order[i] = y;
      order[next] = e;
      pos[y] = i;
      pos[e] = next;
      from = next;
    }
  }
  char expanded[520];
  for (int i = 0; i < k; ++i) {
    VARINFO& v = vars[list[order[i]]];
    if (expandVariables(v.expression, expanded, sizeof(expanded)) == 1) {
      storeField(v.value, sizeof(v.value), expanded);
    }
  }
}

int Installer::expandVariables(const char* expression, char* buf, int size) const {
  if (buf == nullptr || size < 1) return 0;
  if (expression == nullptr) expression = "";
  int out = 0;
  char name[1024];
  char scratch[520];
  for (const char* p = expression; *p != '\0';) {
    if (*p != '$') {
      if (out + 1 >= size) return 0;
      buf[out++] = *p++;
      continue;
    }
    ++p;
    const char* start = p;
    while (isNameChar(*p)) ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n > sizeof(name) - 1) n = sizeof(name) - 1;
    std::memcpy(name, start, n);
    name[n] = '\0';
    const char* value = nullptr;
    if (lookupVar(name, &value, scratch, sizeof(scratch)) == -1) return 0;
    size_t vlen = std::strlen(value);
    if (static_cast<size_t>(out) + vlen >= static_cast<size_t>(size)) return 0;
    std::memcpy(buf + out, value, vlen);
    out += static_cast<int>(vlen);
  }
  buf[out] = '\0';
  return 1;
}

int Installer::ExpandString(const char* text, char* buf, int size) const {
  if (buf == nullptr) return -1;
  if (size < 1) return 0;
  buf[0] = '\0';
  if (text == nullptr) return 0;
  const int limit = size - 1;
  int out = 0;
  auto append = [&](const char* s, size_t n) {
    size_t room = static_cast<size_t>(limit - out);
    if (n > room) n = room;
    std::memcpy(buf + out, s, n);
    out += static_cast<int>(n);
  };
  char name[128];
  char scratch[520];
  const char* p = text;
  while (*p != '\0' && out < limit) {
    if (*p != '[') {
      buf[out++] = *p++;
      continue;
    }
    const char* start = p + 1;
    const char* close = std::strchr(start, ']');
    const char* end = close != nullptr ? close : start + std::strlen(start);
    size_t n = static_cast<size_t>(end - start);
    if (n > sizeof(name) - 1) n = sizeof(name) - 1;
    std::memcpy(name, start, n);
    name[n] = '\0';
    const char* value = nullptr;
    if (lookupVar(name, &value, scratch, sizeof(scratch)) == -1) {
      append("[", 1);
      append(name, n);
      append("]", 1);
      logLine("WARNING: Variable [%s] is not initialized in the expression: \"%s\"", name, text);
    } else {
      append(value, std::strlen(value));
    }
    p = close != nullptr ? close + 1 : end;
  }
  buf[out] = '\0';
  return 0;
}

void Installer::correctDirVariables() {
  auto correct = [this](const DLGINFO& dlg) {
    for (int i = 0; i < dlg.fields.Count(); ++i) {
      const FIELDINFO& field = dlg.fields[i];
      if (field.type != 30) continue;
      char value[520] = "";
      GetVar(field.variable, value, sizeof(value));
      if (InstallerStringUtils::correctPathString(value) != 0) SetVar(field.variable, value);
    }
  };
  for (int d = 0; d < dialogs.Count(); ++d) {
    correct(dialogs[d]);
    for (int s = 0; s < dialogs[d].subDialogs.Count(); ++s) correct(dialogs[d].subDialogs[s]);
  }
}

const Installer::ExcludedVars* Installer::FindExcludedVar(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < excludedVars.Count(); ++i) {
    if (excludedVars[i].name == name) return &excludedVars[i];
  }
  return nullptr;
}
