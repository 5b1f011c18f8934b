// Helpers of the console front-end's end-to-end tests: running a program
// with given standard input, environment and working folder, a staging
// root, and a snapshot of a directory tree that a test compares whole.
#ifndef TOLVA_CONSOLE_FLOW_SUPPORT_H
#define TOLVA_CONSOLE_FLOW_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace console_flow {

struct Run {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv with input on standard input (closed at once when closeInput),
// extra environment entries "NAME=value" and working folder cwd; as the
// user asUser (a user id, -1: unchanged) when given.
inline Run runWith(const std::vector<std::string>& argv, const std::string& input,
                   const std::vector<std::string>& env = {}, const std::string& cwd = "",
                   bool closeInput = false, int asUser = -1) {
  Run r;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (closeInput) close(0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (asUser >= 0 && (setgid(static_cast<gid_t>(asUser)) != 0 ||
                        setuid(static_cast<uid_t>(asUser)) != 0)) {
      _exit(125);
    }
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed the input and drain both outputs together so neither side blocks.
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    int n = poll(fds, inFd >= 0 ? 3 : 2, 30000);
    if (n <= 0) break;  // a hang: give up, the status shows it
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof(buf));
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EAGAIN) {
        (i == 0 ? outOpen : errOpen) = false;
        fds[i].fd = -1;
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    if (!outOpen && !errOpen) break;
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Small files stand for themselves, so a failed comparison shows them;
// large ones by their size and an FNV-1a hash.
inline std::string digest(const std::string& bytes) {
  if (bytes.size() <= 4096) return bytes;
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "<%zu bytes, fnv %016llx>", bytes.size(),
                static_cast<unsigned long long>(h));
  return buf;
}

// Every entry below root: "d" for a folder, "l:TARGET" for a link, and
// "f:MODE:CONTENT" for a file, keyed by the path relative to root.
inline void snapshotInto(const std::string& root, const std::string& rel,
                         std::map<std::string, std::string>* out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string relPath = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + relPath;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(full.c_str(), target, sizeof(target));
      (*out)[relPath] = "l:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      (*out)[relPath] = "d";
      snapshotInto(root, relPath, out);
    } else {
      char mode[8];
      std::snprintf(mode, sizeof(mode), "%o", st.st_mode & 0777);
      (*out)[relPath] = std::string("f:") + mode + ":" + digest(readAll(full));
    }
  }
  closedir(d);
}

inline std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  snapshotInto(root, "", &out);
  return out;
}

// A snapshot, one path a line with its kind, mode, digest or link target,
// for readable failure messages and for comparing trees whole.
inline std::string listing(const std::map<std::string, std::string>& tree) {
  std::string s;
  for (const auto& e : tree) s += e.first + " " + e.second + "\n";
  return s;
}

// The folders of a staged run of the sample packages, below base: the
// staging root "stage" and "dl", the download folder holding copies of
// hello-1.0.run and hello-2.0.run from dist (a run writes its
// configuration file beside the package). The graphical front-end is kept
// out: these runs are about the console, which a session without a display
// gets. False when a folder cannot be made.
inline bool prepareStagedRun(const std::string& base, const std::string& dist, std::string* stage,
                             std::string* runDir) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  *stage = base + "/stage";
  *runDir = base + "/dl";
  if (mkdir(stage->c_str(), 0755) != 0 || mkdir(runDir->c_str(), 0755) != 0) return false;
  for (const char* v : {"1.0", "2.0"}) {
    std::string copy = *runDir + "/hello-" + v + ".run";
    writeAll(copy, readAll(dist + "/hello-" + v + ".run"));
    if (chmod(copy.c_str(), 0755) != 0) return false;
  }
  return true;
}

}  // namespace console_flow

#endif  // TOLVA_CONSOLE_FLOW_SUPPORT_H
