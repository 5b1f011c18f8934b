// Runs a command and reports its peak memory, so the benchmarks do not
// depend on which time(1) the machine has.
// Usage: peak_rss OUTFILE COMMAND [ARGS...]; writes to OUTFILE
//   peak_rss_kib N       the largest peak of any one process of the tree
//                        (the kernel's own figure, from wait4)
//   tree_peak_rss_kib N  the largest sum of the resident sets of the
//                        command and all its descendants alive at one
//                        moment (a launcher and the front-end it waits
//                        for count together), sampled every 2 ms, never
//                        below the first figure
// and exits with the command's status.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Resident kilobytes of every process below root (root included), read
// from /proc; processes that end while we look are skipped.
long treeRssKib(pid_t root) {
  std::unordered_map<pid_t, pid_t> parent;
  std::unordered_map<pid_t, long> rss;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* stat = std::fopen(path, "r");
    if (stat == nullptr) continue;
    char line[1024];
    const size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[got] = '\0';
    // Fields after the command name, which may hold spaces and brackets.
    const char* after = std::strrchr(line, ')');
    if (after == nullptr) continue;
    char state;
    long ppid = 0;
    if (std::sscanf(after + 1, " %c %ld", &state, &ppid) != 2) continue;
    std::snprintf(path, sizeof path, "/proc/%ld/statm", pid);
    FILE* statm = std::fopen(path, "r");
    if (statm == nullptr) continue;
    long size = 0, resident = 0;
    const int fields = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    if (fields != 2) continue;
    parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    rss[static_cast<pid_t>(pid)] = resident * page_kib;
  }
  closedir(proc);
  long total = 0;
  for (const auto& [pid, kib] : rss) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += kib;
        break;
      }
      auto up = parent.find(p);
      if (up == parent.end()) break;
      p = up->second;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTFILE COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  long tree_peak = 0;
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) {
      std::perror("wait4");
      return 2;
    }
    tree_peak = std::max(tree_peak, treeRssKib(pid));
    usleep(2000);
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out != nullptr) {
    std::fprintf(out, "peak_rss_kib %ld\n", usage.ru_maxrss);
    std::fprintf(out, "tree_peak_rss_kib %ld\n", std::max(tree_peak, usage.ru_maxrss));
    std::fclose(out);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
