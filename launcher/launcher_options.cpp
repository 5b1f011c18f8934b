// Command-line reading of the launcher.
#include "launcher_options.h"

#include <cstdio>
#include <cstring>

#include "tutils_string.h"

void parseLauncherOptions(int argc, const char* const* argv, LauncherOptions* options) {
  bool have_quiet_value = false;
  bool help = false;
  bool quiet_value = false;
  int requests = 0;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && std::strncmp(argv[i], "-unpack=", 8) == 0) ++requests;
  options->unpackRequests.Reserve(options->unpackRequests.Count() + requests);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (std::strncmp(arg, "-unpack=", 8) == 0) {
      options->unpackMode = true;
      options->unpackRequests.AddAlias(arg + 8);
    } else if (std::strncmp(arg, "-quiet", 6) == 0) {
      options->quietMode = true;
      if (std::strncmp(arg, "-quiet=", 7) == 0) {
        int value = 0;
        int got = std::sscanf(arg, "-quiet=%d", &value);
        // EOF means nothing followed the '=' at all, which reads as 1.
        if (got == 1) {
          have_quiet_value = true;
          quiet_value = value != 0;
        } else if (got == EOF) {
          have_quiet_value = true;
          quiet_value = true;
        }
      }
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-help") == 0 ||
               std::strcmp(arg, "-h") == 0) {
      help = true;
    } else if (std::strncmp(arg, "-configFile=", 12) == 0) {
      options->quietMode = true;
    } else if (std::strncmp(arg, "-verifyKey=", 11) == 0) {
      options->verifyKeyGiven = true;
      options->verifyKey = arg + 11;
      options->verifyKeyFromFile = false;
      options->verifyKeyFile.clear();
    } else if (std::strncmp(arg, "-verifyKeyFile=", 15) == 0) {
      options->verifyKeyGiven = true;
      options->verifyKeyFile = arg + 15;
      options->verifyKeyFromFile = true;
      options->verifyKey.clear();
    }
  }
  if (have_quiet_value) options->quietMode = quiet_value;
  // The front-end prints the package's help; the launcher's progress lines
  // around it would only bury it.
  if (help) options->quietMode = true;
}
