// The invoking user's identity: recorded in the environment before the
// installer restarts itself as root, and taken on again by the children
// that run programs, documents and the help page for that user.
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "LinuxInstaller.h"
#include "tutils_string.h"
#include "user_database.h"

namespace {

const char kUidVar[] = "QUARN_INSTALL_ORIGINAL_UID";
const char kUserNameVar[] = "QUARN_INSTALL_ORIGINAL_USER_NAME";
const char kGidVar[] = "QUARN_INSTALL_ORIGINAL_GID";
const char kHomeVar[] = "QUARN_INSTALL_ORIGINAL_HOME";

// A recorded id: decimal digits only (no sign, blank or suffix), within the
// id type and not (id_t)-1, which the set calls read as "leave unchanged".
// Anything else is refused: reading it as 0 would mean root.
template <class Id>
bool ParseId(const char* text, Id& id) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value >= static_cast<unsigned long long>(static_cast<Id>(-1))) return false;
  }
  id = static_cast<Id>(value);
  return true;
}

bool SetUnsigned(const char* name, unsigned value) {
  char text[32];
  if (tutils_sprintf_n(text, sizeof(text), "%u", value) < 0) return false;
  return setenv(name, text, 1) == 0;
}

// Supplementary groups of the user, or only gid when the user database
// does not know the user: root's own groups must never stay behind.
bool SetUserGroups(bool have_uid, uid_t uid, gid_t gid) {
  if (have_uid) {
    const std::optional<UserRecord> user = FindUserById(uid);
    if (user) {
      const std::vector<gid_t> groups = SupplementaryGroupsOf(user->name, gid);
      if (setgroups(groups.size(), groups.data()) == 0) return true;
    }
  }
  return setgroups(1, &gid) == 0;
}

}  // namespace

bool LinuxInstaller::saveUserEnvironment() {
  bool ok = SetUnsigned(kUidVar, static_cast<unsigned>(getuid()));
  const std::optional<UserRecord> user = FindUserById(getuid());
  if (user) ok = setenv(kUserNameVar, user->name.c_str(), 1) == 0 && ok;
  ok = SetUnsigned(kGidVar, static_cast<unsigned>(getgid())) && ok;
  const char* home = std::getenv("HOME");
  if (home != nullptr) ok = setenv(kHomeVar, home, 1) == 0 && ok;
  return ok;
}

int LinuxInstaller::restoreUserEnvironment() {
  const char* gid_text = std::getenv(kGidVar);
  const char* uid_text = std::getenv(kUidVar);
  const char* home = std::getenv(kHomeVar);
  gid_t gid = 0;
  uid_t uid = 0;
  if (gid_text != nullptr && !ParseId(gid_text, gid)) return -1;
  if (uid_text != nullptr && !ParseId(uid_text, uid)) return -1;
  bool change_gid = gid_text != nullptr;
  const bool change_uid = uid_text != nullptr;
  if (change_uid && !change_gid) {
    // A user id alone would leave root's group behind: take the user's own.
    const std::optional<UserRecord> user = FindUserById(uid);
    if (!user) return -1;
    gid = user->gid;
    change_gid = true;
  }

  const bool was_root = geteuid() == 0;
  // Groups first, while the process may still change them; then the group
  // id, which needs root too; the user id last.
  if (was_root && change_gid && !SetUserGroups(change_uid, uid, gid)) return -1;
  if (change_gid && setgid(gid) != 0) return -1;
  if (change_uid && setuid(uid) != 0) return -1;
  if (was_root && change_uid && uid != 0) {
    if (setuid(0) == 0 || seteuid(0) == 0) return -1;
    if (getuid() != uid || geteuid() != uid) return -1;
    if (gid != 0 && (setgid(0) == 0 || setegid(0) == 0)) return -1;
    if (getgid() != gid || getegid() != gid) return -1;
  }
  if (home != nullptr && setenv("HOME", home, 1) != 0) return -1;
  return gid_text != nullptr && uid_text != nullptr && home != nullptr ? 1 : 0;
}
