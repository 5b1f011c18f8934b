// The launcher's signature stage, run right after the integrity check and
// before anything is extracted: with "-verifyKey="/"-verifyKeyFile=" the
// package must carry a valid signature by that key; without them a
// signature the package carries is checked against its own key and
// reported, and an unsigned package runs exactly as before.
#ifndef TOLVA_LAUNCHER_SIGNATURE_CHECK_H
#define TOLVA_LAUNCHER_SIGNATURE_CHECK_H

#include <string>

#include "launcher_options.h"

// Exit status of a package whose signature check failed (-27, 229 as the
// shell sees it).
constexpr int kSignatureCheckFailed = -27;

// Checks the package at image_path. 0 to go on, with *signer set to the
// base64 public key the package is verifiably signed with (empty for an
// unsigned package or a signature that does not hold); otherwise the
// launcher's exit status, kSignatureCheckFailed. What the user is to read
// (progress, warnings, the reason of a refusal) is appended to messages,
// not printed: the stage may run beside the extraction, whose messages
// must come after it.
int checkLauncherSignature(const char* image_path, const LauncherOptions& options,
                           std::string* signer, std::string* messages);

#endif  // TOLVA_LAUNCHER_SIGNATURE_CHECK_H
