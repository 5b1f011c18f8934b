// The launcher's signature stage; see signature_check.h.
#include "signature_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package_signature.h"

namespace {

constexpr char kInitErrorMessage[] = "An error occured in installer initialization!";

void say(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  const int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) return;
  out->append(text, static_cast<size_t>(n));
  std::free(text);
}

// Reads the key named by the options; false with the reason.
bool loadExpectedKey(const LauncherOptions& options, SignerKey* key, std::string* error) {
  std::string text = options.verifyKey;
  if (options.verifyKeyFromFile) {
    const int fd = ::open(options.verifyKeyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open " + options.verifyKeyFile + ": " + std::strerror(errno);
      return false;
    }
    char buffer[kSignatureBodyMax];
    ssize_t n;
    do {
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) {
      *error = "cannot read " + options.verifyKeyFile + ": " + std::strerror(errno);
      return false;
    }
    text.assign(buffer, static_cast<size_t>(n));
  }
  return parseSignerKey(text, key, error);
}

}  // namespace

int checkLauncherSignature(const char* image_path, const LauncherOptions& options,
                           std::string* signer, std::string* messages) {
  signer->clear();
  const bool quiet = options.quietMode;
  const bool want_key = options.verifyKeyGiven;
  SignerKey expected;
  if (want_key) {
    std::string error;
    if (!loadExpectedKey(options, &expected, &error)) {
      say(messages, "The key given with %s is not a public key: %s\n",
          options.verifyKeyFromFile ? "-verifyKeyFile=" : "-verifyKey=", error.c_str());
      say(messages, "%s\n", kInitErrorMessage);
      return kSignatureCheckFailed;
    }
    if (!quiet) say(messages, "Verifying installer signature...");
  }

  const int fd = ::open(image_path, O_RDONLY | O_CLOEXEC);
  SignatureReport report;
  if (fd < 0) {
    report.detail = std::strerror(errno);
  } else {
    report = checkPackageSignature(fd, want_key ? &expected : nullptr);
    ::close(fd);
  }
  const std::string id = signerKeyId(report.signer);

  if (!want_key) {
    // Nothing is refused without a key to check against; a signature that
    // does not hold only loses its worth.
    switch (report.result) {
      case SignatureCheck::kValid:
        if (!quiet) say(messages, "The installer is signed by key id %s.\n", id.c_str());
        *signer = signerKeyText(report.signer);
        break;
      case SignatureCheck::kUnsigned:
        break;
      case SignatureCheck::kMismatch:
        say(messages, "WARNING: The installer's signature by key id %s does not match its contents; "
            "it is treated as unsigned.\n",
            id.c_str());
        break;
      default:
        say(messages, "WARNING: The installer's signature cannot be checked (%s); it is treated as "
            "unsigned.\n",
            report.detail.c_str());
        break;
    }
    return 0;
  }

  if (report.result == SignatureCheck::kValid) {
    if (!quiet) {
      say(messages, "OK.\n");
      say(messages, "The installer is signed by key id %s.\n", id.c_str());
    }
    *signer = signerKeyText(report.signer);
    return 0;
  }
  if (!quiet) say(messages, "Failed!\n\n");
  const std::string wanted = signerKeyId(expected);
  switch (report.result) {
    case SignatureCheck::kUnsigned:
      say(messages, "The installer is not signed, but it must be signed by key id %s.\n", wanted.c_str());
      break;
    case SignatureCheck::kOtherKey:
      say(messages, "The installer is signed by key id %s, not by key id %s. It may not come from its "
          "vendor.\n",
          id.c_str(), wanted.c_str());
      break;
    case SignatureCheck::kMismatch:
      say(messages, "The signature of the installer doesn't match: it was changed after key id %s signed "
          "it. Please, download it again from its vendor.\n",
          id.c_str());
      break;
    case SignatureCheck::kMalformed:
      say(messages, "The signature of the installer cannot be read: %s.\n", report.detail.c_str());
      break;
    default:
      say(messages, "Cannot read the installer %s to check its signature: %s\n", image_path,
          report.detail.c_str());
      break;
  }
  say(messages, "%s\n", kInitErrorMessage);
  return kSignatureCheckFailed;
}
