// Test helper: a folder of small fake programs (shell scripts) that record
// how they were started, put alone on PATH. Each fake writes one report
// per start into the report folder: its arguments, user and group ids,
// HOME, working directory, where its standard error goes and whether it
// inherited descriptor 57. Both folders are open to every user, so a
// fake started as another user (nobody) can still report.
#ifndef TOLVA_FAKE_PROGRAMS_TEST_SUPPORT_H
#define TOLVA_FAKE_PROGRAMS_TEST_SUPPORT_H

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scoped_env_test_helper.h"
#include "temp_root_test_helper.h"

namespace fake_programs {

// What one start of a fake program reported.
struct Report {
  bool found = false;
  std::vector<std::string> args;  // without the program name
  std::string uid, gid, groups, home, pwd, stderr_target;
  std::string fd57;  // "open" when descriptor 57 was inherited
};

using ::ScopedEnv;

class FakePrograms {
 public:
  FakePrograms() : path_env_("PATH", nullptr), out_env_("TOLVA_FAKE_OUT", nullptr) {
    chmod(root_.path().c_str(), 0755);
    root_.makeDir("bin");
    root_.makeDir("out");
    chmod(bin().c_str(), 0755);
    chmod(out().c_str(), 0777);
    setenv("PATH", bin().c_str(), 1);
    setenv("TOLVA_FAKE_OUT", out().c_str(), 1);
  }
  bool ok() const { return root_.ok(); }
  const TempRoot& root() const { return root_; }
  std::string bin() const { return root_ / "bin"; }
  std::string out() const { return root_ / "out"; }

  // A fake named name in the bin folder that reports under report_name
  // (name by default) and exits with status. extra is shell code run after
  // the report is written.
  std::string add(const std::string& name, int status = 0, const std::string& extra = "",
                  const std::string& report_name = "") const {
    return addAt(bin() + "/" + name, status, extra, report_name.empty() ? name : report_name);
  }
  // The same fake at any path.
  std::string addAt(const std::string& path, int status, const std::string& extra,
                    const std::string& report_name) const {
    std::ofstream f(path, std::ios::binary);
    f << "#!/bin/sh\n"
         "r=\"$TOLVA_FAKE_OUT/" << report_name << "\"\n"
         "if [ -e /proc/$$/fd/57 ]; then fd57=open; else fd57=closed; fi\n"
         "{\n"
         "  echo \"uid=$(/usr/bin/id -u)\"\n"
         "  echo \"gid=$(/usr/bin/id -g)\"\n"
         "  echo \"groups=$(/usr/bin/id -G)\"\n"
         "  echo \"home=$HOME\"\n"
         "  echo \"pwd=$(pwd)\"\n"
         "  echo \"stderr=$(/usr/bin/readlink /proc/$$/fd/2)\"\n"
         "  echo \"fd57=$fd57\"\n"
         "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
         "} > \"$r.part\" && /usr/bin/mv \"$r.part\" \"$r\"\n"
      << extra << "\n"
      << "exit " << status << "\n";
    f.close();
    chmod(path.c_str(), 0755);
    return path;
  }

  // The report of name, waiting up to timeout_ms for it to appear (for
  // programs that were not waited for).
  Report report(const std::string& name, int timeout_ms = 0) const {
    Report r;
    std::string path = out() + "/" + name;
    for (int waited = 0;; waited += 10) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0) break;
      if (waited >= timeout_ms) return r;
      usleep(10000);
    }
    std::ifstream in(path);
    std::string line;
    r.found = true;
    while (std::getline(in, line)) {
      auto value = [&line](const char* key) { return line.substr(std::string(key).size()); };
      if (line.rfind("arg=", 0) == 0) r.args.push_back(value("arg="));
      else if (line.rfind("uid=", 0) == 0) r.uid = value("uid=");
      else if (line.rfind("gid=", 0) == 0) r.gid = value("gid=");
      else if (line.rfind("groups=", 0) == 0) r.groups = value("groups=");
      else if (line.rfind("home=", 0) == 0) r.home = value("home=");
      else if (line.rfind("pwd=", 0) == 0) r.pwd = value("pwd=");
      else if (line.rfind("stderr=", 0) == 0) r.stderr_target = value("stderr=");
      else if (line.rfind("fd57=", 0) == 0) r.fd57 = value("fd57=");
    }
    return r;
  }

 private:
  TempRoot root_;
  ScopedEnv path_env_;
  ScopedEnv out_env_;
};

// The uid and gid of "nobody", or false when the machine has no such user.
inline bool NobodyIds(uid_t& uid, gid_t& gid) {
  const struct passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

// True when uid/gid can write into folder (and so reach the fakes and the
// report folder): a TMPDIR below a private folder would make every
// identity test fail for a reason that has nothing to do with the engine.
inline bool CanUseFolderAs(uid_t uid, gid_t gid, const std::string& folder) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool ok = setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
              access(folder.c_str(), W_OK | X_OK) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace fake_programs

#endif  // TOLVA_FAKE_PROGRAMS_TEST_SUPPORT_H
