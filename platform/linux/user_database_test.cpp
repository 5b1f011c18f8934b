// The user database read from its files: the look-ups a static front-end
// makes instead of NSS.
#include "user_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# a comment line\n"
    "+nisuser::::::\n"
    "broken:x:1000\n"
    "neg:x:-5:5:,,,:/home/neg:/bin/sh\n"
    "ann:x:1000:1000:Ann,,,:/home/ann:/bin/bash\n"
    "ann2:x:1000:1001::/home/ann2:/bin/sh\n"
    "bob:x:1001:100::/home/bob:/bin/sh";  // last line without '\n'

TEST(UserDatabase, FindsTheFirstWellFormedLineOfAUid) {
  struct Case {
    uid_t uid;
    const char* name;  // null: not found
    gid_t gid;
    const char* home;
  };
  const Case cases[] = {
      {0, "root", 0, "/root"},
      {1000, "ann", 1000, "/home/ann"},  // the first of two lines wins
      {1001, "bob", 100, "/home/bob"},   // no final line break
      {5, nullptr, 0, nullptr},          // "-5" is no id
      {4242, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    const std::optional<UserRecord> user = FindUserInPasswd(kPasswd, c.uid);
    if (c.name == nullptr) {
      EXPECT_FALSE(user.has_value());
      continue;
    }
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(c.name, user->name);
    EXPECT_EQ(c.gid, user->gid);
    EXPECT_EQ(c.home, user->home);
  }
  EXPECT_FALSE(FindUserInPasswd("", 0).has_value());
  EXPECT_FALSE(FindUserInPasswd("x:x:99999999999:0::/:/bin/sh\n", 0).has_value());
}

TEST(UserDatabase, GroupsAreThePrimaryThenEveryListedMembershipOnce) {
  const char kGroup[] =
      "root:x:0:\n"
      "adm:x:4:syslog,ann\n"
      "annie:x:7:annie\n"         // a longer name is no match
      "users:x:100:bob,ann\r\n"   // a stray CR
      "staff:x:50:ann,ann\n"
      "dup:x:4:ann\n"             // a gid already taken
      "bad:x:zz:ann\n"
      "short:x:9";
  EXPECT_EQ((std::vector<gid_t>{1000, 4, 100, 50}), GroupsOfUser(kGroup, "ann", 1000));
  EXPECT_EQ((std::vector<gid_t>{100}), GroupsOfUser(kGroup, "bob", 100));
  EXPECT_EQ((std::vector<gid_t>{3}), GroupsOfUser(kGroup, "", 3));
  EXPECT_EQ((std::vector<gid_t>{3}), GroupsOfUser("", "ann", 3));
}

TEST(UserDatabase, TheRunningUserIsInTheMachinesFileOrReadingFailsSoftly) {
  // A build machine may know its user only through a directory service;
  // then the look-up just finds nothing.
  const std::optional<std::string> text = ReadUserDatabaseFile("/etc/passwd");
  if (text && text->find(":" + std::to_string(getuid()) + ":") != std::string::npos) {
    EXPECT_TRUE(FindUserById(getuid()).has_value());
  }
  EXPECT_FALSE(ReadUserDatabaseFile("/nonexistent/passwd").has_value());
  EXPECT_EQ(std::vector<gid_t>{getgid()}, SupplementaryGroupsOf("", getgid()));
}

}  // namespace
