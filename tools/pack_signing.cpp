// tolva-pack's key and signature commands; see pack_signing.h.
#include "pack_signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// A password wiped when it goes.
struct Secret {
  std::string text;
  // sodium_memzero is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  ~Secret() {
    if (!text.empty()) sodium_memzero(&text[0], text.size());
  }
};

// Appends to out, so callers pass an empty string. Interrupted reads are retried, and reading
// stops with an error above 65536 bytes, which keeps endless input such as a device from filling
// memory. Exactly 65536 bytes still pass.
bool readSmallFile(const std::string& path, std::string* out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > (1 << 16)) {
      *error = path + " is too large for a key or password file";
      ::close(fd);
      return false;
    }
  }
  sodium_memzero(buffer, sizeof buffer);
  ::close(fd);
  return true;
}

// The first line of a password file, without its line end.
bool passwordFromFile(const std::string& path, Secret* password, std::string* error) {
  if (!readSmallFile(path, &password->text, error)) return false;
  // Cutting at either character handles both common line ends: "abc\r\nx" gives "abc". Spaces are
  // kept, and a file that starts with a line end gives an empty password.
  const size_t end = password->text.find_first_of("\r\n");
  if (end != std::string::npos) password->text.resize(end);
  return true;
}

// Asks on the terminal with echo off.
bool passwordFromTerminal(const char* prompt, Secret* password, std::string* error) {
  // Opening /dev/tty instead of using standard input lets the prompt work when input and output
  // are redirected.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    *error = "no terminal to ask the key's password on (give --password-file FILE)";
    return false;
  }
  (void)!::write(tty, prompt, std::strlen(prompt));
  struct termios saved;
  const bool have_termios = tcgetattr(tty, &saved) == 0;
  if (have_termios) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards unread input typed before echo went off.
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  char c;
  bool ended = false;
  while (password->text.size() < 1024) {
    const ssize_t n = ::read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') {
      // Only a newline completes the password; end of input or a read error leaves ended false,
      // and the text so far is rejected below.
      ended = n > 0;
      break;
    }
    if (c != '\r') password->text += c;
  }
  // The loop has no return in it, so the saved settings are put back on success and failure alike.
  if (have_termios) tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  if (!ended) {
    *error = "no password was given";
    return false;
  }
  return true;
}

// Writes a new file (never replacing one) with the given mode.
bool writeNewFile(const std::string& path, const std::string& bytes, mode_t mode,
                  std::string* error) {
  // O_EXCL makes the existence check and the creation one step, so a key that appears at the last
  // moment is not overwritten either. Giving mode at creation avoids a moment in which a 0600 file
  // has wider access.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno) +
             (errno == EEXIST ? " (an existing key is never replaced)" : "");
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A partial file is removed: it would be no usable key, and it would make the next attempt
    // fail with EEXIST.
    if (n <= 0) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors show only at fsync or close, so success is reported after both.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool loadSigningKeyFile(const std::string& path, const std::string& password_file,
                        SigningKey* key, std::string* error) {
  Secret text;
  if (!readSmallFile(path, &text.text, error)) return false;
  Secret password;
  // A password is fetched only when the key needs one. For an unencrypted key password_file is not
  // read, and an empty password is passed on.
  if (secretKeyEncrypted(text.text)) {
    if (!password_file.empty() ? !passwordFromFile(password_file, &password, error)
                               : !passwordFromTerminal("Password for the secret key: ", &password, error))
      return false;
  }
  if (loadSecretKey(text.text, password.text, key, error) != SecretKeyLoad::kOk) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

int generateKeyFiles(const std::string& secret_path, const std::string& public_path,
                     const std::string& password_file, bool no_password) {
  std::string error;
  Secret password;
  if (!no_password) {
    bool ok;
    if (!password_file.empty()) {
      ok = passwordFromFile(password_file, &password, &error);
    } else {
      Secret again;
      ok = passwordFromTerminal("Password for the new secret key: ", &password, &error) &&
           passwordFromTerminal("The password again: ", &again, &error);
      if (ok && again.text != password.text) {
        error = "the two passwords differ";
        ok = false;
      }
    }
    // Applies to both sources: a password file with an empty first line ends up here too.
    if (ok && password.text.empty()) {
      error = "an empty password protects nothing (give --no-password for an unencrypted key)";
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "tolva-pack: %s\n", error.c_str());
      return 1;
    }
  }
  Secret secret_file;
  SignerKey public_key;
  // The || stops at the first failure, so nothing is written when no key pair was made. The secret
  // file goes first, with access for its owner only.
  if (!generateKeyPair(!no_password, password.text, defaultKeyProtection(), &secret_file.text,
                       &public_key, &error) ||
      !writeNewFile(secret_path, secret_file.text, 0600, &error)) {
    std::fprintf(stderr, "tolva-pack: %s\n", error.c_str());
    return 1;
  }
  // If the public file cannot be written, the new secret key is removed again, so a failed run
  // leaves no half pair and does not block a retry on secret_path.
  if (!writeNewFile(public_path, signerKeyFile(public_key), 0644, &error)) {
    ::unlink(secret_path.c_str());
    std::fprintf(stderr, "tolva-pack: %s\n", error.c_str());
    return 1;
  }
  std::printf("secret key: %s%s\npublic key: %s\nkey id: %s\n\n%s\n", secret_path.c_str(),
              no_password ? " (not encrypted)" : "", public_path.c_str(),
              signerKeyId(public_key).c_str(), signerKeyText(public_key).c_str());
  return 0;
}

bool loadPublicKeyArgument(const std::string& text_or_path, SignerKey* key, std::string* error) {
  // The argument is tried as key text first and only then as a path, so a valid key never touches
  // the file system.
  if (parseSignerKey(text_or_path, key, error)) return true;
  std::string contents;
  std::string read_error;
  if (!readSmallFile(text_or_path, &contents, &read_error)) {
    *error = "\"" + text_or_path + "\" is neither a public key nor a readable key file (" +
             read_error + ")";
    return false;
  }
  if (!parseSignerKey(contents, key, error)) {
    *error = text_or_path + ": " + *error;
    return false;
  }
  return true;
}

bool reportPackageSignature(int fd, const SignerKey* key) {
  const SignatureReport report = checkPackageSignature(fd, key);
  const std::string id = signerKeyId(report.signer);
  switch (report.result) {
    case SignatureCheck::kValid:
      std::printf("signature: ok (key id %s%s)\n", id.c_str(),
                  key != nullptr ? "" : "; not checked against a key you trust: give --key");
      // Without a key this says only that the signature fits the signer it names, hence the note
      // in the printed line.
      return true;
    case SignatureCheck::kUnsigned:
      std::printf("signature: %s\n", key != nullptr ? "MISSING (the package is not signed)" : "none");
      // An unsigned package passes only when the caller named no key to hold it to.
      return key == nullptr;
    // This case dereferences key, so it relies on the check reporting another key only when it was
    // given one to compare.
    case SignatureCheck::kOtherKey:
      std::printf("signature: FAILED (signed by key id %s, not by %s)\n", id.c_str(),
                  signerKeyId(*key).c_str());
      return false;
    case SignatureCheck::kMismatch:
      std::printf("signature: FAILED (key id %s: %s)\n", id.c_str(),
                  describeSignatureCheck(report.result));
      return false;
    case SignatureCheck::kMalformed:
    case SignatureCheck::kUnreadable:
      std::printf("signature: FAILED (%s: %s)\n", describeSignatureCheck(report.result),
                  report.detail.c_str());
      return false;
  }
  // Reached only for a value outside the cases above, and counted as a failure.
  return false;
}
