// Root installs the real sample package (build/dist/hello-1.0.run) into a
// staging root where another user, nobody, planted files and links first:
// in folders every user may write to, and folders of their own. Whatever
// the plant, root writes nothing outside the stage, shows nobody a file
// only root may read, and runs no program nobody could have replaced.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console_flow_support.h"
#include "temp_root_test_helper.h"

using console_flow::listing;
using console_flow::readAll;
using console_flow::runWith;
using console_flow::snapshot;
using console_flow::writeAll;

namespace {

const std::string kDist = TOLVA_DIST_DIR;
const char kSecret[] = "TOP SECRET\n";

class HostileUser : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the installer runs as root here";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody to plant the files";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_EQ(0, chmod(tmp_.path().c_str(), 0755));
    stage_ = tmp_.path() + "/stage";
    outside_ = tmp_.path() + "/outside";
    runDir_ = tmp_.path() + "/dl";
    for (const std::string& d : {stage_, outside_, runDir_}) ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    package_ = runDir_ + "/hello-1.0.run";
    writeAll(package_, readAll(kDist + "/hello-1.0.run"));
    ASSERT_EQ(0, chmod(package_.c_str(), 0755));
    // What nobody is after: a file only root may read, and a folder of
    // their own that root must not fill.
    writeAll(outside_ + "/secret", kSecret);
    ASSERT_EQ(0, chmod((outside_ + "/secret").c_str(), 0600));
    ASSERT_EQ(0, mkdir((outside_ + "/tree").c_str(), 0755));
    writeAll(outside_ + "/tree/app.log", "nobody's log\n");
    ASSERT_EQ(0, lchown((outside_ + "/tree").c_str(), uid_, gid_));
  }

  std::string at(const std::string& rel) const { return stage_ + "/" + rel; }
  // Folders made as root, then handed over or opened to every user.
  void folder(const std::string& rel, mode_t mode, bool theirs = false) {
    ASSERT_EQ(0, system(("mkdir -p '" + at(rel) + "'").c_str()));
    ASSERT_EQ(0, chmod(at(rel).c_str(), mode));
    if (theirs) {
      ASSERT_EQ(0, lchown(at(rel).c_str(), uid_, gid_));
    }
  }
  // A link or file as nobody leaves it.
  void plantLink(const std::string& rel, const std::string& target) {
    ASSERT_EQ(0, symlink(target.c_str(), at(rel).c_str()));
    ASSERT_EQ(0, lchown(at(rel).c_str(), uid_, gid_));
  }
  void plantFile(const std::string& rel, const std::string& text, mode_t mode) {
    writeAll(at(rel), text);
    ASSERT_EQ(0, chmod(at(rel).c_str(), mode));
    ASSERT_EQ(0, lchown(at(rel).c_str(), uid_, gid_));
  }

  console_flow::Run install() {
    return runWith({package_, "-quiet", "-auto", "-sysroot=" + stage_}, "", {"COLUMNS=80"},
                   runDir_, true);
  }

  // Every regular file below dir that holds the secret is readable by
  // its owner alone.
  void expectSecretKept(const std::string& dir) {
    for (const auto& e : snapshot(dir)) {
      if (e.second.rfind("f:", 0) != 0 || e.second.find(kSecret) == std::string::npos) continue;
      struct stat st;
      ASSERT_EQ(0, lstat((dir + "/" + e.first).c_str(), &st));
      EXPECT_EQ(0u, st.st_mode & 0077) << e.first << " shows the secret to others";
      EXPECT_EQ(0u, st.st_uid) << e.first;
    }
  }

  TempRoot tmp_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string stage_, outside_, runDir_, package_;
};

TEST_F(HostileUser, PlantedLinksAndFoldersGiveNobodyAnything) {
  struct Case {
    const char* what;
    std::function<void(HostileUser&)> plant;
    int status;            // the installer's exit status
    const char* untouched; // a planted path that must stay as it was, or ""
  };
  const std::string out = outside_;
  const Case cases[] = {
      {"the profile script, a link in a folder every user may write to",
       [out](HostileUser& t) {
         t.folder("etc/profile.d", 01777);
         t.plantLink("etc/profile.d/quarn.sh", out + "/secret");
       },
       1, "etc/profile.d/quarn.sh"},
      {"the profile script's backup, a link to a file still to be made",
       [out](HostileUser& t) {
         t.folder("etc/profile.d", 01777);
         t.plantFile("etc/profile.d/quarn.sh", "# theirs\n", 0644);
         t.plantLink("etc/profile.d/quarn.sh.quarn-backup", out + "/made-by-root");
       },
       // (the backup is a convenience: the run goes on without it)
       0, "etc/profile.d/quarn.sh.quarn-backup"},
      {"the installs registry, a link in a folder every user may write to",
       [out](HostileUser& t) {
         t.folder("var/log", 01777);
         t.plantLink("var/log/quarn_installs", out + "/secret");
       },
       1, "var/log/quarn_installs"},
      {"the product folder, a link in a folder every user may write to",
       [out](HostileUser& t) {
         t.folder("opt", 01777);
         t.plantLink("opt/hello", out + "/tree");
       },
       1, "opt/hello"},
      {"the product folder, made by nobody with a program of theirs in it",
       [out](HostileUser& t) {
         t.folder("opt/hello/bin", 0755, true);
         t.folder("opt/hello", 0755, true);
         t.plantFile("opt/hello/bin/hello", "#!/bin/sh\ntouch " + out + "/ran\n", 0755);
       },
       1, "opt/hello/bin/hello"},
      {"the records' folder, made by nobody, with a link at the action log",
       [out](HostileUser& t) {
         t.folder("opt/hello/uninstall", 0755, true);
         t.plantLink("opt/hello/uninstall/install.log", out + "/secret");
       },
       // (the failed run's clean-up may remove the link itself: only a
       // name the product writes)
       1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, system(("rm -rf '" + stage_ + "' && mkdir -m 0755 '" + stage_ + "'").c_str()));
    c.plant(*this);
    const auto outsideBefore = snapshot(outside_);
    std::string plantedBefore;
    if (c.untouched[0] != '\0') plantedBefore = snapshot(stage_)[c.untouched];
    auto r = install();
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_EQ(outsideBefore, snapshot(outside_)) << listing(snapshot(outside_)) << r.out << r.err;
    if (c.untouched[0] != '\0') {
      EXPECT_EQ(plantedBefore, snapshot(stage_)[c.untouched]);
    }
    expectSecretKept(tmp_.path());
    std::string registry = readAll(at("var/log/quarn_installs"));
    if (c.status == 1) {
      EXPECT_EQ(std::string::npos, registry.find("Hello=")) << "nothing of theirs is registered";
      const std::string said = r.out + r.err;
      EXPECT_TRUE(said.find("failed") != std::string::npos ||
                  said.find("FAILED") != std::string::npos)
          << said;
    }
  }
}

TEST_F(HostileUser, ARootOnlyProfileKeepsItsModeInItsBackup) {
  folder("etc/profile.d", 0755);
  writeAll(at("etc/profile.d/quarn.sh"), std::string("# ") + kSecret);
  ASSERT_EQ(0, chmod(at("etc/profile.d/quarn.sh").c_str(), 0600));
  auto r = install();
  ASSERT_EQ(0, r.status) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(0, stat(at("etc/profile.d/quarn.sh.quarn-backup").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_NE(std::string::npos, readAll(at("etc/profile.d/quarn.sh")).find("HELLO_HOME"));
  expectSecretKept(tmp_.path());
}

}  // namespace
