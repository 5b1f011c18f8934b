// The two checks a launcher runs on a signed package before it extracts
// anything, timed on one file: the MD5 trailer check and the signature
// check (one streaming BLAKE2b-512 pass and two Ed25519 verifications).
// They run interleaved (MD5, signature, MD5, ...) with a warm page cache;
// the medians and their ratio are printed.
// Usage: signature_bench PACKAGE PUBLIC_KEY [ROUNDS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package_file.h"
#include "package_signature.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename Fn>
double timed(Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PACKAGE PUBLIC_KEY [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  SignerKey key;
  std::string error;
  if (!parseSignerKey(argv[2], &key, &error)) {
    std::fprintf(stderr, "signature_bench: %s\n", error.c_str());
    return 2;
  }
  std::vector<double> md5, signature;
  for (int r = 0; r < rounds; ++r) {
    bool ok = true;
    md5.push_back(timed([&] { ok = verifyFileMD5Checksum(argv[1]); }));
    if (!ok) {
      std::fprintf(stderr, "signature_bench: the trailer of %s does not match\n", argv[1]);
      return 1;
    }
    signature.push_back(timed([&] {
      const int fd = ::open(argv[1], O_RDONLY);
      ok = fd >= 0 && checkPackageSignature(fd, &key).result == SignatureCheck::kValid;
      if (fd >= 0) ::close(fd);
    }));
    if (!ok) {
      std::fprintf(stderr, "signature_bench: %s carries no valid signature by that key\n", argv[1]);
      return 1;
    }
  }
  const double m = median(md5), s = median(signature);
  std::printf("   %-22s median %7.3f s\n", "MD5 trailer check", m);
  std::printf("   %-22s median %7.3f s  signature/MD5 = %.2f\n", "signature check", s, s / m);
  return 0;
}
