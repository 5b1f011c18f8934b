// MD5 throughput of the package reader's implementation over one file,
// read in 32 KiB pieces as the integrity check reads a package (small
// enough to stay in cache between the read and the hash; the page cache is
// warm after the first pass, as it is for md5sum run beside it). Prints the digest in md5sum's form so the
// two can be compared, and the best time of the passes on stderr.
// Usage: md5_bench FILE [PASSES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "md5.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [PASSES]\n", argv[0]);
    return 2;
  }
  const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
  constexpr size_t kChunk = 32 << 10;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
  double best = 0;
  unsigned char digest[16] = {};
  long long total = 0;
  for (int pass = 0; pass < (passes < 1 ? 1 : passes); ++pass) {
    FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
      std::perror(argv[1]);
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    MD5Context ctx;
    total = 0;
    size_t n;
    while ((n = std::fread(buf.get(), 1, kChunk, f)) > 0) {
      MD5Update(&ctx, buf.get(), static_cast<uint32_t>(n));
      total += static_cast<long long>(n);
    }
    MD5Final(digest, &ctx);
    std::fclose(f);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pass == 0 || seconds < best) best = seconds;
  }
  for (unsigned char b : digest) std::printf("%02x", b);
  std::printf("  %s\n", argv[1]);
  std::fprintf(stderr, "md5_bench: %lld bytes, best %.4f s, %.1f MiB/s\n", total, best,
               best > 0 ? static_cast<double>(total) / (1 << 20) / best : 0.0);
  return 0;
}
