// Parsing the local user database files; see user_database.h.
#include "user_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kMaxDatabaseBytes = size_t{16} << 20;

// Splits a line at ':' into at most max_fields views.
std::vector<std::string_view> fieldsOf(std::string_view line, size_t max_fields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max_fields) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    fields.push_back(line.substr(0, colon));
    line.remove_prefix(colon + 1);
  }
  fields.push_back(line);
  return fields;
}

// A plain decimal id within the id type; (id_t)-1 means "no id" to the
// set*id calls and is refused too.
template <class Id>
bool parseId(std::string_view text, Id* id) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value >= static_cast<unsigned long long>(static_cast<Id>(-1))) return false;
  *id = static_cast<Id>(value);
  return true;
}

// Calls visit on every line of text (without its '\n'); stops when visit
// returns false.
template <class Visit>
void eachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!visit(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<UserRecord> FindUserInPasswd(std::string_view passwd_text, uid_t uid) {
  std::optional<UserRecord> found;
  eachLine(passwd_text, [&](std::string_view line) {
    if (line.empty() || line[0] == '+' || line[0] == '-' || line[0] == '#') return true;
    const std::vector<std::string_view> f = fieldsOf(line, 7);
    UserRecord record;
    if (f.size() < 7 || f[0].empty() || !parseId(f[2], &record.uid) ||
        !parseId(f[3], &record.gid) || record.uid != uid)
      return true;
    record.name = std::string(f[0]);
    record.home = std::string(f[5]);
    found = std::move(record);
    return false;
  });
  return found;
}

std::vector<gid_t> GroupsOfUser(std::string_view group_text, std::string_view user_name,
                                gid_t primary) {
  std::vector<gid_t> groups{primary};
  if (user_name.empty()) return groups;
  eachLine(group_text, [&](std::string_view line) {
    if (line.empty() || line[0] == '+' || line[0] == '-' || line[0] == '#') return true;
    const std::vector<std::string_view> f = fieldsOf(line, 4);
    gid_t gid = 0;
    if (f.size() < 4 || !parseId(f[2], &gid)) return true;
    std::string_view members = f[3];
    while (!members.empty() && (members.back() == '\r' || members.back() == ' '))
      members.remove_suffix(1);
    bool member = false;
    while (!member) {
      const size_t comma = members.find(',');
      member = members.substr(0, comma) == user_name;
      if (comma == std::string_view::npos) break;
      members.remove_prefix(comma + 1);
    }
    if (member) {
      bool seen = false;
      for (gid_t g : groups) seen = seen || g == gid;
      if (!seen) groups.push_back(gid);
    }
    return true;
  });
  return groups;
}

std::optional<std::string> ReadUserDatabaseFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text.size() + static_cast<size_t>(got) > kMaxDatabaseBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<UserRecord> FindUserById(uid_t uid) {
  const std::optional<std::string> text = ReadUserDatabaseFile("/etc/passwd");
  if (!text) return std::nullopt;
  return FindUserInPasswd(*text, uid);
}

std::vector<gid_t> SupplementaryGroupsOf(std::string_view user_name, gid_t primary) {
  const std::optional<std::string> text = ReadUserDatabaseFile("/etc/group");
  if (!text) return {primary};
  return GroupsOfUser(*text, user_name, primary);
}
