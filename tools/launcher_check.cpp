// The launcher-description check of tolva-pack.
#include "launcher_check.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <set>
#include <unordered_map>

#include "extraction_area.h"
#include "launcher_description.h"
#include "plist.h"
#include "pstream.h"
#include "pxml.h"

namespace {

// One of these aliases is enough to satisfy the front-end check; the comparison is exact, so
// "Installer_X11" would not count.
constexpr const char* kFrontEndAliases[] = {"installer_gtk2", "installer_x11",
                                            "installer_console"};
// The description is packed too but listed by no FN, so the last loop of the check exempts this
// alias from its warning.
constexpr char kDescriptionAlias[] = "install.xml";

std::string entryName(int number, const char* alias) {
  std::string name = "FN " + std::to_string(number);
  if (alias != nullptr) name += " (alias \"" + std::string(alias) + "\")";
  return name;
}

}  // namespace

LauncherCheck CheckLauncherDescription(std::string_view text,
                                       const std::vector<std::string>& packed_aliases) {
  // A description that cannot be read ends the check at once. From the FileSet on, messages are
  // collected, so one run reports the problems of every entry.
  LauncherCheck check;
  PXML doc;
  PBufStream stream(static_cast<const void*>(text.data()), static_cast<int64_t>(text.size()));
  if (doc.ParseStream(&stream) != 0 || doc.GetNodeCount() == 0) {
    check.errors.push_back("the launcher description \"install.xml\" is not XML");
    return check;
  }
  // The search from -1 yields the first FileSet, and only that one is examined here, whereas
  // TemplateInputs walks all of them.
  const int file_set = doc.FindTag("FileSet", -1);
  if (file_set < 0) {
    check.errors.push_back("the launcher description has no FileSet element");
    return check;
  }
  const std::set<std::string> packed(packed_aliases.begin(), packed_aliases.end());
  // Holds the first entry that used an alias. Later ones are not stored, so a third use is again
  // reported against the first.
  std::unordered_map<std::string, int> seen;  // alias -> entry number
  std::set<std::string> extracted;
  bool front_end = false;
  bool binary = false;
  PList<int> children;
  doc.GetChildren(file_set, &children);
  int number = 0;
  for (int i = 0; i < children.Count(); ++i) {
    const NODEI* node = doc.GetNode(children[i]);
    if (node == nullptr || node->name == nullptr) continue;
    if (std::strcmp(node->name, "FN") != 0) {
      if (strcasecmp(node->name, "FN") == 0)
        check.errors.push_back("<" + std::string(node->name) +
                               "> in the FileSet: the launcher reads only FN elements "
                               "(exactly so, case matters) and skips it");
      continue;
    }
    // Counted before the checks, so skipped entries keep their place: after two good entries, a
    // bad one is reported as "FN 3".
    ++number;
    const char* alias = doc.ParVal(children[i], "Alias");
    const char* dest = doc.ParVal(children[i], "Dest");
    const std::string name = entryName(number, alias);
    if (node->data == nullptr) {
      check.errors.push_back(name + ": has child elements instead of a file name; the launcher skips it");
      continue;
    }
    if (dest == nullptr) {
      check.errors.push_back(name + ": has no Dest attribute; the launcher skips it");
      continue;
    }
    if (alias == nullptr) {
      check.errors.push_back(name + " (" + node->data +
                             "): has no Alias; the launcher would fetch the packed file "
                             "with the empty alias");
      continue;
    }
    // Only a leading '0' makes the file required: "0" and "01" do, while "1", "yes" and even an
    // empty value make it optional.
    const char* ok_if_missing = doc.ParVal(children[i], "OkIfMissing");
    const bool optional = ok_if_missing != nullptr && ok_if_missing[0] != '0';
    auto earlier = seen.find(alias);
    if (earlier != seen.end()) {
      check.errors.push_back(name + ": the alias is already used by FN " +
                             std::to_string(earlier->second) +
                             "; both would get the same packed file");
    } else {
      seen.emplace(alias, number);
    }
    // Unlike the checks above, these do not leave the loop, so one entry can collect several
    // messages.
    if (!isContainedDest(dest))
      check.errors.push_back(name + ": the destination \"" + dest +
                             "\" leaves the work folder; the launcher refuses it");
    if (!isPlainFileName(launcherFileName(node->data)))
      check.errors.push_back(name + ": \"" + node->data +
                             "\" does not end in a plain file name; the launcher refuses it");
    if (packed.count(alias) == 0) {
      if (optional)
        check.warnings.push_back(name + ": not packed; the launcher skips it (OkIfMissing)");
      else
        check.errors.push_back(name + ": listed but not packed");
    }
    // Reached by entries with text, Dest and Alias, even when one of the checks above reported
    // them. Their packed file then draws no second message at the end.
    extracted.insert(alias);
    for (const char* fe : kFrontEndAliases) front_end = front_end || std::strcmp(alias, fe) == 0;
    binary = binary || std::strcmp(alias, "binary") == 0;
  }
  if (!front_end)
    check.errors.push_back(
        "no front-end entry: the launcher starts only FN entries with the alias "
        "\"installer_gtk2\", \"installer_x11\" or \"installer_console\"");
  if (!binary) check.errors.push_back("no FN entry with the alias \"binary\" (the product package)");
  // Walking the set gives the warnings in alias order, and an alias packed twice is named once.
  for (const std::string& alias : packed) {
    if (alias != kDescriptionAlias && extracted.count(alias) == 0)
      check.warnings.push_back("packed file \"" + alias +
                               "\" is listed by no FN; the launcher never extracts it");
  }
  return check;
}
