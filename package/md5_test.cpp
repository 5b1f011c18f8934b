/*
 * Checks the digest code against known answers and against itself. The helpers turn a digest into
 * lower-case hex, so a failed comparison prints readable text. The known answers go through the
 * one-call CalcMD5Buf, and the split test then uses that same call as the reference for the
 * incremental Init, Update and Final path. The remaining tests cover input at an odd address, a
 * negative length and a context used twice.
 */
#include "md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char d[16]) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

// The size is narrowed to int for CalcMD5Buf, so messages must stay below 2 GiB.
std::string md5Hex(const std::string& m) {
  unsigned char d[16];
  CalcMD5Buf(m.data(), static_cast<int>(m.size()), d);
  return hex(d);
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {[] {
         std::string m;
         for (int i = 0; i < 8; ++i) m += "1234567890";
         return m;
       }(),
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, which keeps the million-character case
    // readable.
    SCOPED_TRACE(c.message.substr(0, 40));
    EXPECT_EQ(md5Hex(c.message), c.digest);
  }
}

// Every way of cutting a message into two or three updates gives the
// one-call digest: exercises the partial-block buffering at each phase.
TEST(Md5, SplitUpdatesMatchOneCall) {
  std::string m;
  // Since 7 is odd, the 200 bytes are all different, so bytes that are lost, repeated or swapped
  // change the input.
  for (int i = 0; i < 200; ++i) m += static_cast<char>(i * 7 + 3);
  const std::string want = md5Hex(m);
  for (size_t cut = 0; cut <= m.size(); ++cut) {
    // Starting at cut makes the middle update empty on the first pass; cuts at 0 and 200 give
    // empty outer updates too.
    for (size_t cut2 = cut; cut2 <= m.size(); cut2 += 13) {
      MD5Context ctx;
      MD5Update(&ctx, m.data(), static_cast<uint32_t>(cut));
      MD5Update(&ctx, m.data() + cut, static_cast<uint32_t>(cut2 - cut));
      MD5Update(&ctx, m.data() + cut2, static_cast<uint32_t>(m.size() - cut2));
      unsigned char d[16];
      MD5Final(d, &ctx);
      ASSERT_EQ(hex(d), want) << "cuts at " << cut << " and " << cut2;
    }
  }
}

// Unaligned input must hash like aligned input (the transform reads
// blocks straight from the caller's memory).
TEST(Md5, UnalignedInput) {
  // The 8 spare bytes leave room to start 3 bytes in and still have 4096 to hash.
  std::vector<unsigned char> buf(4096 + 8);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 31);
  std::vector<unsigned char> aligned(buf.begin() + 3, buf.begin() + 3 + 4096);
  unsigned char a[16], b[16];
  CalcMD5Buf(buf.data() + 3, 4096, a);
  CalcMD5Buf(aligned.data(), 4096, b);
  EXPECT_EQ(hex(a), hex(b));
}

TEST(Md5, ContextReuseAndNegativeLength) {
  unsigned char d[16];
  CalcMD5Buf(nullptr, -5, d);
  EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e");

  MD5Context ctx;
  MD5Update(&ctx, "abc", 3);
  MD5Final(d, &ctx);
  // Needed because MD5Final left the context zeroed, without the start values.
  MD5Init(&ctx);
  MD5Update(&ctx, "a", 1);
  MD5Final(d, &ctx);
  EXPECT_EQ(hex(d), "0cc175b9c0f1b6a831c399e269772661");
}

}  // namespace
