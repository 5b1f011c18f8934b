// tolva-pack's signing commands: making a key pair, loading the secret
// key (its password from the terminal or a file), signing a finished
// package and checking a package's signature.
#ifndef TOLVA_TOOLS_PACK_SIGNING_H
#define TOLVA_TOOLS_PACK_SIGNING_H

#include <string>

#include "package_signing.h"

// Loads the minisign secret key file at path. An encrypted key's password
// is the first line of password_file when one is named, else it is asked
// on the terminal (/dev/tty, not echoed). False with the reason.
bool loadSigningKeyFile(const std::string& path, const std::string& password_file,
                        SigningKey* key, std::string* error);

// Writes a new key pair: the secret key to secret_path and the public key
// file to public_path, refusing to replace either. The secret key is
// encrypted with a password (from password_file, or asked twice on the
// terminal) unless no_password. Prints the public key. An exit status.
int generateKeyFiles(const std::string& secret_path, const std::string& public_path,
                     const std::string& password_file, bool no_password);

// Reads a public key given as its base64 text or as the name of a key
// file.
bool loadPublicKeyArgument(const std::string& text_or_path, SignerKey* key, std::string* error);

// The signature part of --verify: prints one "signature:" line. With a key
// the package must carry a valid signature by it; without one a present
// signature must be valid. True when the check passed.
bool reportPackageSignature(int fd, const SignerKey* key);

#endif  // TOLVA_TOOLS_PACK_SIGNING_H
