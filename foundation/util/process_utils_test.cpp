#include "process_utils.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "named_process_test_helper.h"

TEST(ProcessUtils, CountsProcessNamesEndingWithTheName) {
  // A name no other process on the machine carries.
  std::string name = "TolvaPrb" + std::to_string(::getpid() % 100000);
  std::string stem = name.substr(5);  // "Prb<pid>"
  NamedProcess one(name);
  NamedProcess two(name);
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(two.ok());
  struct {
    std::string name;
    int count;
  } cases[] = {
      {name, 2},
      {stem, 2},                  // the end of the name is enough
      {"tolvaprb" + name.substr(8), 2},  // any letter case
      {"TOLVAPRB" + name.substr(8), 2},
      {name.substr(0, 8), 0},     // a prefix is not
      {name + "x", 0},
      {"x" + name, 0},
      {"", 0},                    // an empty name names no program
      {"x; touch injected", 0},   // names reach no shell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TUtils::uniNumProcessesMatching(c.name.c_str()), c.count);
  }
  EXPECT_EQ(TUtils::uniNumProcessesMatching(nullptr), -1);

  // A process that has ended no longer counts.
  two.Stop();
  EXPECT_EQ(TUtils::uniNumProcessesMatching(name.c_str()), 1);
}

TEST(ProcessUtils, ZombiesDoNotCount) {
  std::string name = "TolvaZmb" + std::to_string(::getpid() % 100000);
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  // Wait (unreaped) until the child is a zombie.
  siginfo_t info{};
  ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
  EXPECT_EQ(TUtils::uniNumProcessesMatching(name.c_str()), 0);
  ::waitpid(child, nullptr, 0);
}

TEST(ProcessUtils, ListingAnswersForItsLifetime) {
  std::string name = "TolvaLst" + std::to_string(::getpid() % 100000);
  auto later = std::make_unique<NamedProcess>(name);
  ASSERT_TRUE(later->ok());
  {
    TUtils::ProcessListing listing;
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(TUtils::ProcessListing::Active(), &listing);
    later.reset();
    // The listing was read while the process ran, so it still counts.
    EXPECT_EQ(TUtils::uniNumProcessesMatching(name.c_str()), 1);
    EXPECT_EQ(listing.CountMatching(name.c_str()), 1);
  }
  EXPECT_EQ(TUtils::ProcessListing::Active(), nullptr);
  EXPECT_EQ(TUtils::uniNumProcessesMatching(name.c_str()), 0);
}

TEST(ProcessUtils, CommandExists) {
  EXPECT_TRUE(ShellUtils::CommandExists("sh"));
  EXPECT_FALSE(ShellUtils::CommandExists("tolva-no-such-command-42"));
  EXPECT_FALSE(ShellUtils::CommandExists("sh; false"));
  EXPECT_FALSE(ShellUtils::CommandExists(""));
  EXPECT_FALSE(ShellUtils::CommandExists(nullptr));
}

TEST(ProcessUtils, TickCountStartsAtZeroAndNeverGoesBack) {
  int first = getTickCount();
  EXPECT_EQ(first, 0);
  int later = TUtils::getTickCount();
  EXPECT_GE(later, first);
}
