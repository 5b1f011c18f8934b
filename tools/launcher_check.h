// Reads a launcher description ("install.xml" of a package users run) the
// way the launcher reads it, and says what would make the package fail or
// surprise: entries the launcher skips or cannot fetch, a missing
// front-end or product package, aliases given twice, destinations the
// launcher refuses, packed files it never extracts.
#ifndef TOLVA_TOOLS_LAUNCHER_CHECK_H
#define TOLVA_TOOLS_LAUNCHER_CHECK_H

#include <string>
#include <string_view>
#include <vector>

struct LauncherCheck {
  std::vector<std::string> errors;    // the package would not work
  std::vector<std::string> warnings;  // it works, but not as one might think
};

// text is the description; packed_aliases every alias the payload holds
// ("install.xml" included). Each message names the entry it is about.
LauncherCheck CheckLauncherDescription(std::string_view text,
                                       const std::vector<std::string>& packed_aliases);

#endif  // TOLVA_TOOLS_LAUNCHER_CHECK_H
