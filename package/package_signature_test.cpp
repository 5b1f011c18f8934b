// Keys, signatures and the signature block, checked against themselves and
// against the real minisign program.
#include "package_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "package_signing.h"

namespace {

// Small scrypt limits: the format is the same, the test stays fast.
const KeyProtection kTestProtection{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                                    crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN};

// Gives each test its own temporary directory and the steps the tests share. A typical test makes
// a key, writes a file below dir_, signs it in place through a descriptor and checks it through a
// second, read-only one, so signer and checker meet only in the bytes on disk. Other tests damage
// those bytes or pass them to the minisign command. dir_ is the only state the helpers share;
// SetUp fills it before the test body and TearDown deletes it afterwards.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tolva_sig_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string& path, const std::string& bytes) {
    // Opening the stream this way truncates an existing file, so a test can write one path again
    // and again without old bytes showing behind a shorter content.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A fresh unencrypted key.
  void MakeKey(SigningKey* key) {
    // The ASSERT macros return from the function without a value, so they only compile in a void
    // one; that is why the key comes back through a pointer. The key takes the full way through
    // the file text, so each test that uses it also exercises generateKeyPair and loadSecretKey
    // together.
    std::string secret;
    SignerKey pub;
    std::string error;
    ASSERT_TRUE(generateKeyPair(false, "", kTestProtection, &secret, &pub, &error)) << error;
    ASSERT_EQ(loadSecretKey(secret, "", key, &error), SecretKeyLoad::kOk) << error;
    ASSERT_TRUE(key->public_key == pub);
  }
  // Signs the file in place; gives the detached signature's text.
  std::string SignFile(const std::string& path, const SigningKey& key) {
    // Needs both directions: signPackageFile reads the content for its digest and then writes the
    // block behind it. The checks here are EXPECT because a function that returns a string cannot
    // use ASSERT.
    int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    std::string detached, error;
    EXPECT_TRUE(signPackageFile(fd, key, "pkg.run", &detached, &error)) << error;
    ::close(fd);
    return detached;
  }
  SignatureReport Check(const std::string& path, const SignerKey* expected) {
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    SignatureReport report = checkPackageSignature(fd, expected);
    ::close(fd);
    return report;
  }
  int Run(const std::string& command) {
    // std::system gives a wait status, not an exit code. A command that exits with 1 yields 1
    // here, and one ended by a signal yields -1, which no exit code can equal.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
};

TEST_F(SignatureTest, SignedFileVerifiesWithItsKeyOnly) {
  SigningKey key, other;
  MakeKey(&key);
  MakeKey(&other);
  const std::string pkg = Path("pkg.run");
  const std::string content(100000, 'x');
  WriteFile(pkg, content);
  SignFile(pkg, key);

  SignatureReport report = Check(pkg, nullptr);
  EXPECT_EQ(report.result, SignatureCheck::kValid);
  EXPECT_TRUE(report.signer == key.public_key);
  EXPECT_EQ(Check(pkg, &key.public_key).result, SignatureCheck::kValid);
  // The signature itself is good here, but the caller asked for another signer, which is a result
  // of its own and not a mismatch.
  EXPECT_EQ(Check(pkg, &other.public_key).result, SignatureCheck::kOtherKey);
  // The block sits behind the original bytes, which stay as they were.
  EXPECT_EQ(ReadFile(pkg).compare(0, content.size(), content), 0);

  WriteFile(Path("plain"), content);
  EXPECT_EQ(Check(Path("plain"), &key.public_key).result, SignatureCheck::kUnsigned);
}

TEST_F(SignatureTest, RealMinisignVerifiesTheDetachedSignatureAndKeyFile) {
  SigningKey key;
  MakeKey(&key);
  const std::string pkg = Path("pkg.run");
  WriteFile(pkg, std::string(7000, 'p'));
  // SignFile runs before WriteFile gets its text, so the .minisig file belongs to the package with
  // its block already appended.
  WriteFile(pkg + ".minisig", SignFile(pkg, key));
  WriteFile(Path("key.pub"), signerKeyFile(key.public_key));
  const std::string text = signerKeyText(key.public_key);
  EXPECT_EQ(Run("minisign -Vm '" + pkg + "' -P '" + text + "' >/dev/null"), 0);
  EXPECT_EQ(Run("minisign -Vm '" + pkg + "' -p '" + Path("key.pub") + "' >/dev/null"), 0);
  // The detached signature covers the block too: one more byte fails.
  WriteFile(pkg, ReadFile(pkg) + "!");
  // The two runs above returned 0, so the program is installed and accepts these arguments; a
  // nonzero status here comes from the changed file and not from a missing command.
  EXPECT_NE(Run("minisign -Vm '" + pkg + "' -P '" + text + "' >/dev/null 2>&1"), 0);
}

TEST_F(SignatureTest, KeysAndSignaturesOfRealMinisignAreRead) {
  const std::string pub = Path("m.pub"), sec = Path("m.key"), file = Path("f");
  // -W makes a key without a password, which is why loadSecretKey below gets an empty one and the
  // command never waits for input.
  ASSERT_EQ(Run("minisign -G -W -p '" + pub + "' -s '" + sec + "' >/dev/null"), 0);
  WriteFile(file, "some content\n");
  ASSERT_EQ(Run("minisign -S -s '" + sec + "' -m '" + file + "' >/dev/null"), 0);

  SignerKey from_file;
  std::string error;
  ASSERT_TRUE(parseSignerKey(ReadFile(pub), &from_file, &error)) << error;
  SigningKey secret;
  ASSERT_EQ(loadSecretKey(ReadFile(sec), "", &secret, &error), SecretKeyLoad::kOk) << error;
  EXPECT_TRUE(secret.public_key == from_file);
  // minisign writes the id in its comment without leading zeros.
  const std::string id = signerKeyId(from_file);
  EXPECT_NE(ReadFile(pub).find(id.substr(id.find_first_not_of('0'))), std::string::npos)
      << ReadFile(pub) << " has no " << id;

  MinisignSignature signature;
  ASSERT_TRUE(parseMinisignSignature(ReadFile(file + ".minisig"), &signature, &error)) << error;
  int fd = ::open(file.c_str(), O_RDONLY);
  unsigned char digest[kContentDigestSize];
  // 13 is the length of "some content\n": 4 letters, a space, 7 letters and the line break. It
  // must change together with the text written above.
  ASSERT_TRUE(digestFileRange(fd, 13, digest));
  ::close(fd);
  EXPECT_TRUE(minisignSignatureValid(signature, from_file, digest));
  // The trusted comment is covered by the second, global signature, so one added letter must fail
  // although the file digest still matches.
  signature.trusted_comment += "x";
  EXPECT_FALSE(minisignSignatureValid(signature, from_file, digest));
}

TEST_F(SignatureTest, EncryptedKeyNeedsItsPassword) {
  std::string secret, error;
  SignerKey pub;
  ASSERT_TRUE(generateKeyPair(true, "s3cret", kTestProtection, &secret, &pub, &error)) << error;
  EXPECT_TRUE(secretKeyEncrypted(secret));
  SigningKey key;
  // A wrong password still decrypts to something; only the checksum inside the decrypted bytes
  // shows that it was wrong. loadSecretKey fills the key after that test, so the same object can
  // be used for the next call.
  EXPECT_EQ(loadSecretKey(secret, "wrong", &key, &error), SecretKeyLoad::kWrongPassword);
  EXPECT_EQ(loadSecretKey(secret, "s3cret", &key, &error), SecretKeyLoad::kOk) << error;
  EXPECT_TRUE(key.public_key == pub);
  // "AAAA" is proper base64 but decodes to 3 bytes instead of the 158 of a secret key.
  EXPECT_EQ(loadSecretKey("untrusted comment: x\nAAAA\n", "", &key, &error),
            SecretKeyLoad::kMalformed);
}

TEST_F(SignatureTest, PublicKeyForms) {
  SigningKey key;
  MakeKey(&key);
  const std::string text = signerKeyText(key.public_key);
  // Cutting four base64 characters removes exactly three bytes, so that case is still well-formed
  // base64 and has to fail on its length. Changing "RW" to "RU" turns the second decoded byte from
  // 'd' (0x64) into 'D' (0x44) and leaves the rest of the key alone.
  struct Case {
    std::string input;
    bool ok;
  } cases[] = {
      {text, true},
      {"  " + text + "\n", true},
      {signerKeyFile(key.public_key), true},
      {"", false},
      {text.substr(0, text.size() - 4), false},
      {"RU" + text.substr(2), false},  // a signature's algorithm bytes
      {"not a comment\n" + text, false},
      {signerKeyFile(key.public_key) + "extra\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    SignerKey parsed;
    std::string error;
    EXPECT_EQ(parseSignerKey(c.input, &parsed, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_TRUE(parsed == key.public_key);
    }
  }
}

TEST_F(SignatureTest, DamagedBlocksAreMalformedOrMissing) {
  SigningKey key;
  MakeKey(&key);
  const std::string pkg = Path("pkg");
  const std::string content(6000, 'c');
  WriteFile(pkg, content);
  SignFile(pkg, key);
  const std::string signed_bytes = ReadFile(pkg);
  const std::string block = signed_bytes.substr(content.size());
  // The footer ends the block, so this is both the length of the text before it and the footer's
  // offset within the block.
  const size_t body = block.size() - kSignatureFooterSize;

  auto with = [&](std::string b) { return content + b; };
  // Overwrites as many bytes as it puts in, so the length in the footer stays true and only the
  // text is wrong.
  auto replaced = [&](size_t at, const std::string& text) {
    std::string b = block;
    b.replace(at, text.size(), text);
    return with(b);
  };
  std::string longer_body = block;
  longer_body[body] = static_cast<char>(body + 1);  // one byte more than there is
  std::string huge = block;
  // Sets the second byte of the length, which makes it at least 0x7f00, or 32512, far more than
  // the 6000 content bytes and one block in the file.
  huge[body + 1] = 0x7f;
  std::string version = block;
  version[body + 4] = 2;
  // The block's first line is the key and its second the untrusted comment, so the signature line
  // starts behind the second line break.
  const size_t sig_line = block.find('\n', block.find('\n') + 1) + 1;
  std::string legacy = block;
  legacy[sig_line + 1] = 'W';  // "RUQ..." becomes "RWQ...": "Ed", the whole-file form
  // In "block cut at its start" the footer still states the full length, so the reader begins 20
  // bytes early, among the 'c' bytes of the content, and finds no key line there. Cases that leave
  // the end of the file without a whole footer count as unsigned, not malformed.
  struct Case {
    const char* name;
    std::string bytes;
    SignatureCheck want;
  } cases[] = {
      {"intact", signed_bytes, SignatureCheck::kValid},
      {"footer cut", signed_bytes.substr(0, signed_bytes.size() - 3), SignatureCheck::kUnsigned},
      {"block cut at its start", with(block.substr(20)), SignatureCheck::kMalformed},
      {"bytes after the block", signed_bytes + "\n", SignatureCheck::kUnsigned},
      {"length past the block", with(longer_body), SignatureCheck::kMalformed},
      {"length out of range", with(huge), SignatureCheck::kMalformed},
      {"unknown version", with(version), SignatureCheck::kMalformed},
      {"key line not base64", replaced(0, "!!"), SignatureCheck::kMalformed},
      {"whole-file signature", with(legacy), SignatureCheck::kMalformed},
      {"byte in the content", "C" + signed_bytes.substr(1), SignatureCheck::kMismatch},
      {"only a footer", block.substr(body), SignatureCheck::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(pkg, c.bytes);
    SignatureReport report = Check(pkg, nullptr);
    EXPECT_EQ(report.result, c.want) << report.detail;
  }
}

TEST_F(SignatureTest, BlockReaderStaysInsideItsInput) {
  // Every cut of a valid block's tail, given as the whole file.
  SigningKey key;
  MakeKey(&key);
  MinisignSignature signature;
  unsigned char digest[kContentDigestSize] = {};
  // signDigest signs whatever digest it is given, so no file is needed; MakeKey has already
  // started the library through generateKeyPair.
  signature = signDigest(key, digest, "u", "t");
  const std::string block = formatSignatureBlock(key.public_key, signature);
  // The last round, with cut equal to the block's size, passes an empty input. In the rounds
  // before it the footer's length points in front of the input, or the footer itself is cut.
  for (size_t cut = 0; cut <= block.size(); ++cut) {
    const std::string tail = block.substr(cut);
    SignatureBlock parsed;
    std::string error;
    SignatureBlockStatus status = readSignatureBlock(
        reinterpret_cast<const unsigned char*>(tail.data()), tail.size(), tail.size(), &parsed, &error);
    if (cut == 0) {
      EXPECT_EQ(status, SignatureBlockStatus::kFound) << error;
      EXPECT_TRUE(minisignSignatureValid(parsed.signature, parsed.signer, digest));
      EXPECT_EQ(parsed.start, 0u);
    } else {
      EXPECT_NE(status, SignatureBlockStatus::kFound) << cut;
    }
  }
}

}  // namespace
