// The launcher's reading of its own command line. Every argument is passed
// on to the front-end unchanged later; this only decides quiet and unpack
// mode and collects the "-unpack=" names.
#ifndef TOLVA_LAUNCHER_OPTIONS_H
#define TOLVA_LAUNCHER_OPTIONS_H

#include <string>

#include "launcher_file_entry.h"

struct LauncherOptions {
  bool quietMode = false;
  bool unpackMode = false;
  // One entry per "-unpack=" argument in command-line order; only alias
  // is filled.
  LauncherFileTable unpackRequests;
  // "-verifyKey=KEY" (the base64 public key) or "-verifyKeyFile=FILE":
  // the package must be signed by that key. The last one given counts.
  bool verifyKeyGiven = false;
  bool verifyKeyFromFile = false;  // the last one was "-verifyKeyFile="
  std::string verifyKey;
  std::string verifyKeyFile;
};

// Reads argv[1..argc-1] (argv[0] is never looked at) into options:
// "-unpack=NAME" (first 8 characters) sets unpack mode and records NAME;
// anything starting with "-quiet" sets quiet mode, and "-quiet=N" also
// remembers whether N is nonzero ("-quiet=" alone counts as 1, letters are
// not remembered); "-configFile=" sets quiet mode; "-verifyKey=" and
// "-verifyKeyFile=" name the key the signature must be made with. The last remembered
// "-quiet=" value wins over everything else, except a help request
// ("--help", "-help", "-h"), which is always quiet.
void parseLauncherOptions(int argc, const char* const* argv, LauncherOptions* options);

#endif  // TOLVA_LAUNCHER_OPTIONS_H
