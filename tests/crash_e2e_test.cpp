// The real packages (build/dist/hello-1.0.run, hello-2.0.run) through
// tolva-console -auto in a staging root, killed with SIGKILL at a table of
// moments of an install and of an upgrade: the next run puts the root
// right and ends as a whole installation; and two installs started
// together, where the second waits for or refuses the first.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console_flow_support.h"
#include "temp_root_test_helper.h"

using console_flow::listing;
using console_flow::readAll;
using console_flow::runWith;
using console_flow::writeAll;

namespace {

const std::string kDist = TOLVA_DIST_DIR;

using Tree = std::map<std::string, std::string>;

// The entries two trees do not share, one a line ("-" only in want, "+"
// only in got).
std::string differences(const Tree& want, const Tree& got) {
  std::string out;
  for (const auto& w : want) {
    auto g = got.find(w.first);
    if (g == got.end() || g->second != w.second) out += "- " + w.first + " " + w.second.substr(0, 200) + "\n";
  }
  for (const auto& g : got) {
    auto w = want.find(g.first);
    if (w == want.end() || w->second != g.second) out += "+ " + g.first + " " + g.second.substr(0, 200) + "\n";
  }
  return out;
}

class CrashE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(console_flow::prepareStagedRun(tmp_.path(), kDist, &stage_, &runDir_));
  }

  console_flow::Run install(const char* version, const std::string& killAt = "") {
    // Whatever a killed run could leave in the temporary folder stays in
    // the test's own.
    std::vector<std::string> env = {"COLUMNS=80", "TMPDIR=" + tmp_.path()};
    if (!killAt.empty()) env.push_back("TOLVA_CONSOLE_SIGNAL_AT=KILL@" + killAt);
    return runWith({runDir_ + "/hello-" + version + ".run", "-quiet", "-auto",
                    "-sysroot=" + stage_},
                   "", env, runDir_, true);
  }
  console_flow::Run uninstall() {
    const std::string root = stage_ + "/opt/hello";
    return runWith({root + "/uninstall/hello-uninstall", "-uninstallApp=Hello",
                    "-log=" + root + "/uninstall/install.log", "-sysroot=" + stage_, "-auto"},
                   "", {"COLUMNS=80"}, runDir_, true);
  }
  // The staging root as a run leaves it (a released run lock leaves no
  // file behind).
  Tree state() const { return console_flow::snapshot(stage_); }
  // What runs left in the temporary folder besides the test's own two
  // folders (the staging root and the packages).
  std::string leftovers() const {
    std::string found;
    if (DIR* d = opendir(tmp_.path().c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "stage" && name != "dl") found += name + " ";
      }
      closedir(d);
    }
    return found;
  }

  TempRoot tmp_;
  std::string stage_, runDir_;
};

TEST_F(CrashE2E, AKilledInstallOrUpgradeIsPutRightByTheNextRun) {
  // The states a run may end in: nothing (after one install and uninstall
  // made the registry and profile files), 1.0, and 2.0 over 1.0.
  ASSERT_EQ(0, install("1.0").status);
  ASSERT_EQ(0, uninstall().status);
  const Tree pristine = state();
  ASSERT_EQ(0, install("1.0").status);
  const Tree v1 = state();
  auto up = install("2.0");
  ASSERT_EQ(0, up.status) << up.out << up.err;
  const Tree v2 = state();
  ASSERT_EQ(0, uninstall().status);
  ASSERT_EQ(pristine, state()) << listing(state());

  struct Moment {
    const char* version;  // what the killed run installs
    bool over1;           // over an installed 1.0
    std::string percent;
  };
  std::vector<Moment> moments = {
      {"1.0", false, "0"}, {"1.0", false, "50"}, {"1.0", false, "99"},
      {"2.0", true, "0"},  {"2.0", true, "40"},  {"2.0", true, "99"},
  };
  std::mt19937 seeded(18);  // a few more moments, the same on every run
  for (int k = 0; k < 3; ++k) {
    moments.push_back({k % 2 == 0 ? "2.0" : "1.0", k % 2 == 0,
                       std::to_string(std::uniform_int_distribution<int>(1, 98)(seeded))});
  }
  for (const Moment& m : moments) {
    SCOPED_TRACE(std::string(m.version) + " killed at " + m.percent + "%");
    if (m.over1) {
      ASSERT_EQ(0, install("1.0").status);
    }
    const auto killed = install(m.version, m.percent);
    EXPECT_NE(0, killed.status) << killed.out << killed.err;
    // Killed during the copy, before the registration: the next run puts
    // back what the killed one left, and says so.
    std::string rollback;
    if (m.over1) {
      // Killed itself as soon as it has done that: the tree is 1.0 again,
      // registered, with nothing of 2.0 beside it and nothing left over
      // in the temporary folder.
      const auto recovered = install(m.version, "start");
      EXPECT_NE(0, recovered.status) << recovered.out << recovered.err;
      rollback = recovered.out + recovered.err;
      // The one thing beside it is the run lock of the process just
      // killed, which holds its id until the next run takes it over.
      Tree now = state();
      for (auto it = now.begin(); it != now.end();) {
        const bool lock = it->first.rfind("var/log/tolva-run.Hello.", 0) == 0 &&
                          it->first.size() > 5 && it->first.compare(it->first.size() - 5, 5, ".lock") == 0;
        it = lock ? now.erase(it) : std::next(it);
      }
      EXPECT_TRUE(v1 == now) << rollback << differences(v1, now);
      EXPECT_EQ(leftovers(), "");
    }
    // The next run ends installed, as a clean run does.
    const auto next = install(m.version);
    ASSERT_EQ(0, next.status) << next.out << next.err;
    if (!m.over1) rollback = next.out + next.err;
    EXPECT_NE(std::string::npos, rollback.find("An interrupted installation of Hello was rolled back"))
        << rollback;
    EXPECT_EQ(std::string(m.version) == "2.0" ? v2 : v1, state()) << next.out << listing(state());
    EXPECT_EQ(leftovers(), "");
    ASSERT_EQ(0, uninstall().status);
    ASSERT_EQ(pristine, state()) << listing(state());
  }
}

TEST_F(CrashE2E, TwoInstallsStartedTogetherDoNotMix) {
  ASSERT_EQ(0, install("1.0").status);
  ASSERT_EQ(0, uninstall().status);
  const Tree pristine = state();
  console_flow::Run a, b;
  std::thread first([&] { a = install("1.0"); });
  std::thread second([&] { b = install("1.0"); });
  first.join();
  second.join();
  // Unattended, a run that finds the other one running refuses (4) and
  // says why; otherwise it ran after it. Either way one installation.
  for (const auto* r : {&a, &b}) {
    EXPECT_TRUE(r->status == 0 || r->status == 4) << r->status << r->out << r->err;
    if (r->status == 4) {
      EXPECT_NE(std::string::npos, (r->out + r->err).find("Another run of Hello is in progress"))
          << r->out << r->err;
    }
  }
  EXPECT_TRUE(a.status == 0 || b.status == 0);
  auto hello = runWith({stage_ + "/opt/hello/bin/hello", "--version"}, "");
  EXPECT_EQ(0, hello.status) << hello.out;
  ASSERT_EQ(0, uninstall().status);
  EXPECT_EQ(pristine, state()) << listing(state());
}

}  // namespace
