// The local user database (/etc/passwd, /etc/group) read from its files.
// Front-ends are static programs that run on any distribution, and a
// static image cannot load the C library's NSS modules safely (a module of
// another C library version may crash it, and an empty chroot has none),
// so the few look-ups the engine needs parse the files themselves. Users
// known only to a network directory are not found; callers fall back as
// they do for an unknown user.
#ifndef TOLVA_PLATFORM_LINUX_USER_DATABASE_H
#define TOLVA_PLATFORM_LINUX_USER_DATABASE_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UserRecord {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// The first line of passwd_text ("name:password:uid:gid:gecos:home:shell")
// whose uid is uid. Lines that do not have that shape (too few fields, ids
// that are not plain decimal numbers, "+" and "-" compatibility entries)
// are skipped.
std::optional<UserRecord> FindUserInPasswd(std::string_view passwd_text, uid_t uid);

// The groups a user belongs to: primary first, then, in file order and
// without repeats, every group of group_text ("name:password:gid:members")
// whose comma-separated member list names user_name.
std::vector<gid_t> GroupsOfUser(std::string_view group_text, std::string_view user_name,
                                gid_t primary);

// The whole of a small system file (at most 16 MiB), or nothing when it
// cannot be read.
std::optional<std::string> ReadUserDatabaseFile(const char* path);

// FindUserInPasswd over /etc/passwd.
std::optional<UserRecord> FindUserById(uid_t uid);

// GroupsOfUser over /etc/group; just primary when the file cannot be read.
std::vector<gid_t> SupplementaryGroupsOf(std::string_view user_name, gid_t primary);

#endif  // TOLVA_PLATFORM_LINUX_USER_DATABASE_H
