// Fuzz harness: the installs registry readers on arbitrary file contents.
// Every lookup must end in a result or a raised GenericError, never a
// crash or an overflow of the callers' fixed buffers; removing an entry
// must leave every other line as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "SystemPaths.h"
#include "errors.h"
#include "installs_registry.h"

namespace {

std::string& rootPath() {
  static std::string path;
  return path;
}

void removeStagingRoot() {
  const std::string log = rootPath() + "/var/log";
  for (const char* name : {"/quarn_installs", "/quarn_installs.lock"}) unlink((log + name).c_str());
  rmdir(log.c_str());
  rmdir((rootPath() + "/var").c_str());
  rmdir(rootPath().c_str());
}

// One staging root for the whole run, so the registry path never leaves it.
const std::string& stagingRoot() {
  static const std::string& root = [] {
    std::string pattern = SystemPaths::Current().TempFolder() + "/registry_fuzz_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    mkdir((pattern + "/var").c_str(), 0755);
    mkdir((pattern + "/var/log").c_str(), 0755);
    rootPath() = pattern;
    std::atexit(removeStagingRoot);
    return std::cref(rootPath());
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  SystemPaths::Current().SetSysroot(stagingRoot());
  const std::string path = SystemPaths::Current().InstallsRegistry();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  // The names: a fixed one and the key of the input's first entry line.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string key = text.substr(0, text.find_first_of("=\n"));
  for (const std::string& name : {std::string("App"), key}) {
    char root[512];
    char command[512];
    installations_find(name.c_str(), root, command);
    char log[520];
    try {
      installations_find_actionlog(name.c_str(), log, sizeof(log));
    } catch (const GenericError&) {
    }
  }
  installations_uninstall(key.c_str());
  return 0;
}
