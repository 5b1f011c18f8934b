// Signed packages end to end: tolva-pack makes the keys and signs, the
// launcher checks before it extracts anything, and packages damaged in
// every part are refused with the message that names the damage.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "md5.h"
#include "package_signing.h"
#include "program_run_test_support.h"

namespace {

// Builds real packages with the pack tool, changes their bytes in memory, and runs the results to
// see what the launcher prints, returns and leaves on disk. The fixture gives each test a
// temporary folder with two key pairs and a shell script that stands in for the front-end and logs
// its arguments to ran.log. pack() makes a package, run() writes bytes to pkg/setup.bin and
// executes them, and frontEndRan() and leftovers() then inspect the outcome of that latest run.
// Later tests drive the pack tool itself, check its signatures with minisign, and answer its
// password prompt on a pseudo-terminal.
const std::string kBinDir = TOLVA_BIN_DIR;
const std::string kLauncherImage = kBinDir + "/tolva-launcher";
const std::string kPackTool = kBinDir + "/tolva-pack";
// Searched for byte for byte in the launcher's output, so a change of its wording has to be made
// here too.
constexpr char kInitError[] = "An error occured in installer initialization!\n";
// An exit status keeps eight bits, so -27 arrives in the parent as 229, and -26 below as 230.
constexpr int kSignatureStatus = 256 - 27;
constexpr int kChecksumStatus = 256 - 26;

using program_run::readFile;
using program_run::RunResult;

// tolva-pack reports on standard error; the tests read both streams.
RunResult runProgram(const std::vector<std::string>& argv) {
  return program_run::runCapturing(program_run::Capture::kStdoutAndStderr, argv);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Callback for nftw(). std::remove() deletes files as well as empty folders; a non-zero result
// ends the walk.
int removeOne(const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }

// The block's footer: its body length, version, magic.
constexpr size_t kFooter = 16;
// Size of the whole signature block, footer included. The length is stored low byte first: 2C 01
// 00 00 is 300, which gives 316. The fourth byte is widened before the shift because a value of
// 0x80 or more would not fit an int. bytes must end in a block; for an unsigned package the result
// means nothing.
size_t blockSize(const std::string& bytes) {
  const unsigned char* f = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - kFooter;
  return kFooter + (f[0] | f[1] << 8 | f[2] << 16 | static_cast<size_t>(f[3]) << 24);
}

// Recomputes the "v2sum: " digest of content (no block), as anyone can.
void resealTrailer(std::string* content) {
  // The trailer is the last occurrence; the same text may also appear earlier, inside the launcher
  // image.
  const size_t marker = content->rfind("v2sum: ");
  ASSERT_NE(marker, std::string::npos);
  unsigned char digest[16];
  // The digest covers the bytes from offset 5000 up to the marker. With the marker at 205000 that
  // is 200000 bytes. A change in the first 5000 bytes therefore leaves the checksum valid.
  CalcMD5Buf(reinterpret_cast<const unsigned char*>(content->data()) + 5000,
             static_cast<int>(marker - 5000), digest);
  // The marker is 7 characters long and is followed by 16 raw digest bytes. They are replaced in
  // place, so the content keeps its length.
  content->replace(marker + 7, 16, reinterpret_cast<const char*>(digest), 16);
}

class SignedPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name into this array, so it cannot be a string constant.
    char pattern[] = "/tmp/tolva_signed_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Resolves symbolic links, for instance a /tmp that is itself a link, before the path goes
    // into scripts and arguments.
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern, real), nullptr);
    root_ = real;
    // The package gets a folder of its own, so that anything else found there was left by the
    // launcher.
    ASSERT_EQ(mkdir(path("pkg").c_str(), 0700), 0);
    write("console.sh",
          "#!/bin/sh\n[ \"$1\" = \"-testRun\" ] && exit 0\n"
          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + path("ran.log") + "'\n",
          0755);
    write("product.pkg", "the product package\n");
    // The aliases installer_console and binary are the names under which pack() hands over the two
    // files.
    write("install.xml",
          "<QuarnGroupInstallation><FileSet>\n"
          "<FN Alias=\"installer_console\" Dest=\"install_files/console\" Executable=\"1\">console.sh</FN>\n"
          "<FN Alias=\"binary\" Dest=\"install_files/binary\">product.pkg</FN>\n"
          "</FileSet></QuarnGroupInstallation>\n");
    key_ = makeKey("vendor");
    other_key_ = makeKey("other");
  }
  void TearDown() override {
    // FTW_DEPTH visits a folder after its contents, when it can be removed, and FTW_PHYS does not
    // follow links out of the tree. The guard covers a SetUp that failed before root_ was set.
    if (!root_.empty()) nftw(root_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) {
    // The temporary stream is closed at the end of this statement. That matters for run(), because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path(rel), std::ios::binary) << bytes;
    // Sets the mode explicitly, so the umask cannot take bits away.
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0);
  }

  // A key pair vendor.key / vendor.pub; gives the public key's text.
  std::string makeKey(const std::string& name) {
    RunResult r = runProgram({kPackTool, "--keygen", "--no-password", "--secret-key",
                              path(name + ".key"), "--key", path(name + ".pub")});
    // An expectation, because the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream lines(readFile(path(name + ".pub")));
    std::string line;
    // The first line of the file is its comment; the second is the key text that is returned.
    std::getline(lines, line);
    std::getline(lines, line);
    return line;
  }
  std::string keyId(const std::string& name) {
    std::istringstream lines(readFile(path(name + ".pub")));
    std::string line;
    std::getline(lines, line);
    // The key id is the last word of the comment line.
    return line.substr(line.rfind(' ') + 1);
  }

  // Packs the launcher package into rel, signed with key (a name) or not.
  std::string pack(const std::string& rel, const std::string& key,
                   const std::string& extra_input = "") {
    std::vector<std::string> argv{kPackTool, "-o", path(rel), "--launcher", kLauncherImage,
                                  "install.xml=" + path("install.xml"),
                                  "installer_console=" + path("console.sh"),
                                  "binary=" + path("product.pkg")};
    // An additional input yields a package with different contents signed by the same key.
    if (!extra_input.empty()) argv.push_back(extra_input);
    if (!key.empty()) {
      argv.push_back("--sign");
      argv.push_back(path(key + ".key"));
    }
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    return path(rel);
  }

  RunResult run(const std::string& bytes, const std::vector<std::string>& args) {
    // Removes the log of the previous run, so that frontEndRan() speaks for this one.
    unlink(path("ran.log").c_str());
    write("pkg/setup.bin", bytes, 0755);
    std::vector<std::string> argv{path("pkg/setup.bin")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
  }
  bool frontEndRan() const { return access(path("ran.log").c_str(), F_OK) == 0; }
  // What pkg/, the launcher's work folder, holds besides the package.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // A folder that cannot be opened gives a null pointer; the loop then ends at once and the list
    // is empty.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path("pkg").c_str()), closedir);
    while (dirent* e = d ? readdir(d.get()) : nullptr) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != "setup.bin") names.push_back(name);
    }
    return names;
  }

  std::string root_;
  std::string key_;
  std::string other_key_;
};

// The signature is checked beside the extraction, and nothing extracted
// runs or stays when it does not hold.
TEST_F(SignedPackage, TamperedPackagesAreRefusedAndLeaveNothingExtracted) {
  const std::string good = readFile(pack("signed.bin", "vendor"));
  // Same key, different contents: its signature is genuine but belongs to another package.
  const std::string other_package = readFile(pack("other.bin", "vendor", "extra=" + path("install.xml")));
  const std::string by_other_key = readFile(pack("other_key.bin", "other"));
  const std::string unsigned_package = readFile(pack("unsigned.bin", ""));
  const size_t block = blockSize(good);
  const std::string content = good.substr(0, good.size() - block);
  const std::string signature_block = good.substr(content.size());
  // Offsets from here on are used as payload, those below as launcher image.
  const size_t image_size = readFile(kLauncherImage).size();

  // A byte the program never reads: a capability text in the image (past
  // the first 5000 bytes) and the build id among the first 5000.
  auto changed = [&](size_t at, bool reseal) {
    // Flipping one bit is certain to change the byte and keeps the length. With reseal the
    // checksum is made right again, so that the signature alone can catch the change.
    std::string c = content;
    c[at] = static_cast<char>(c[at] ^ 0x20);
    if (reseal) resealTrailer(&c);
    return c + signature_block;
  };
  const size_t text_at = content.find("SupportsSolidZlib");
  // The length 4 keeps the null byte in the search text, and adding 4 steps past the name to the
  // data after it.
  const size_t build_id_at = content.find(std::string("GNU\0", 4), 0x200) + 4;
  // Makes sure the two offsets lie on opposite sides of the 5000-byte limit and that the first one
  // is in the image. A text that was not found would be npos and fail the second check.
  ASSERT_GT(text_at, 5000u);
  ASSERT_LT(text_at, image_size);
  ASSERT_LT(build_id_at, 5000u);
  std::string bad_signature = signature_block;
  // Two newlines are skipped, so this is the start of the block's third line.
  const size_t sig_line = bad_signature.find('\n', bad_signature.find('\n') + 1) + 1;
  // Picks a letter that differs from the present one: 'A' becomes 'B', anything else becomes 'A'.
  // The signature remains readable text and is refused as a mismatch, not as a block that cannot
  // be read.
  bad_signature[sig_line + 40] = bad_signature[sig_line + 40] == 'A' ? 'B' : 'A';
  std::string moved = content.substr(0, content.rfind("v2sum: ")) + signature_block +
                      content.substr(content.rfind("v2sum: "));
  // The digest now has to cover the block as well. With a correct checksum, the package is refused
  // because it no longer ends in a signature.
  resealTrailer(&moved);
  const std::string other_content = other_package.substr(0, other_package.size() - blockSize(other_package));

  const std::string id = keyId("vendor");
  const std::string mismatch = "The signature of the installer doesn't match: it was changed after key id " +
                               id + " signed it.";
  const std::string not_signed = "The installer is not signed, but it must be signed by key id " + id + ".";
  const std::string checksum = "The checksum of the installer doesn't match.";
  // The rows differ in which check is expected to answer. Damage after offset 5000 without a new
  // digest is reported as a checksum error, although the signature no longer fits either. The last
  // row is 20 bytes long: a footer with the right magic but length and version 0, after four spare
  // null bytes.
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string message;
  } cases[] = {
      {"byte in the launcher image", changed(text_at, true), kSignatureStatus, mismatch},
      {"byte in the first 5000 bytes", changed(build_id_at, false), kSignatureStatus, mismatch},
      {"byte in the payload", changed(image_size + 200, true), kSignatureStatus, mismatch},
      {"byte in the payload, trailer left", changed(image_size + 200, false), kChecksumStatus, checksum},
      {"byte in the trailer", changed(content.size() - 3, false), kChecksumStatus, checksum},
      {"byte in the signature", content + bad_signature, kSignatureStatus, mismatch},
      {"block cut", good.substr(0, good.size() - 5), kSignatureStatus, not_signed},
      {"block moved before the trailer", moved, kSignatureStatus, not_signed},
      {"another package's signature", content + other_package.substr(other_content.size()),
       kSignatureStatus, mismatch},
      {"another package with this one's signature", other_content + signature_block,
       kSignatureStatus, mismatch},
      {"signed by another key", by_other_key, kSignatureStatus,
       "The installer is signed by key id " + keyId("other") + ", not by key id " + id + "."},
      {"not signed", unsigned_package, kSignatureStatus, not_signed},
      {"block that cannot be read", content + std::string(12, '\0') + "TolvaSig", kSignatureStatus,
       "The signature of the installer cannot be read:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a key makes a signature mandatory, which is why the unsigned and cut packages are
    // refused here.
    RunResult r = run(c.bytes, {"-verifyKey=" + key_});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    if (c.status == kSignatureStatus) {
      EXPECT_TRUE(contains(r.out, "Verifying installer signature...Failed!\n\n")) << r.out;
    }
    EXPECT_TRUE(contains(r.out, kInitError)) << r.out;
    EXPECT_FALSE(frontEndRan());
    EXPECT_FALSE(contains(r.out, "Decompressing")) << r.out;
    // The streamed message is evaluated on failure alone, so front() is not called on an empty
    // list.
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }

  // The untouched package goes through the same path and is accepted, which shows that the
  // refusals above come from the changes.
  RunResult r = run(good, {"-verifyKey=" + key_});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Verifying installer signature...OK.\nThe installer is signed by key id " +
                                  id + ".\n"))
      << r.out;
  EXPECT_TRUE(frontEndRan());
}

TEST_F(SignedPackage, KeyOptionsAndWhatTheFrontEndIsTold) {
  const std::string good = readFile(pack("signed.bin", "vendor"));
  const std::string id = keyId("vendor");
  const std::string signer_arg = "-packageSigner=" + key_;

  // The key as a file, quiet: no progress, the front-end learns the signer.
  RunResult r = run(good, {"-quiet", "-verifyKeyFile=" + path("vendor.pub")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(readFile(path("ran.log")), signer_arg + "\n-bin=")) << readFile(path("ran.log"));

  // Without a key the signature is still checked and named; a signer
  // claimed on the command line never reaches the front-end.
  r = run(good, {"-packageSigner=RWforged"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "OK.\nThe installer is signed by key id " + id + ".\n")) << r.out;
  const std::string log = readFile(path("ran.log"));
  EXPECT_FALSE(contains(log, "RWforged")) << log;
  EXPECT_TRUE(contains(log, signer_arg)) << log;

  // Damaged but not asked to be checked: it runs as unsigned, with a warning.
  std::string damaged = good;
  // 100 bytes before the end lies ahead of the 16-byte footer, so the block is still recognised
  // while its text is damaged. The content and its checksum are untouched.
  damaged[damaged.size() - 100] ^= 1;
  r = run(damaged, {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "WARNING: The installer's signature")) << r.out;
  EXPECT_FALSE(contains(readFile(path("ran.log")), "-packageSigner=")) << readFile(path("ran.log"));

  // An unsigned package prints what it always printed and passes no signer.
  r = run(readFile(pack("unsigned.bin", "")), {"-packageSigner=" + key_});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "The installer is")) << r.out;
  EXPECT_FALSE(contains(r.out, "signature")) << r.out;
  EXPECT_FALSE(contains(readFile(path("ran.log")), "-packageSigner=")) << readFile(path("ran.log"));

  // A bad key refuses even a correctly signed package. An empty value counts as a bad key too, not
  // as if the option were absent.
  struct BadKey {
    std::string arg;
    std::string message;
  } bad_keys[] = {
      {"-verifyKey=", "The key given with -verifyKey= is not a public key"},
      {"-verifyKey=RWnot-a-key", "The key given with -verifyKey= is not a public key"},
      {"-verifyKeyFile=" + path("missing.pub"), "The key given with -verifyKeyFile= is not a public key: cannot open"},
      {"-verifyKeyFile=", "The key given with -verifyKeyFile= is not a public key: cannot open"},
      {"-verifyKeyFile=" + path("vendor.key"), "The key given with -verifyKeyFile= is not a public key"},
  };
  for (const BadKey& c : bad_keys) {
    SCOPED_TRACE(c.arg);
    r = run(good, {c.arg});
    EXPECT_EQ(r.status, kSignatureStatus) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_FALSE(frontEndRan());
  }
}

TEST_F(SignedPackage, ToolVerifiesAndMinisignAgrees) {
  const std::string pkg = pack("signed.bin", "vendor");
  RunResult r = runProgram({kPackTool, "--verify", pkg, "--key", path("vendor.pub")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "signature: ok (key id " + keyId("vendor") + ")")) << r.out;
  // Here --key gets the key text itself, while the call above passed the name of a key file.
  r = runProgram({kPackTool, "--verify", pkg, "--key", other_key_});
  // A signature by another key and a missing signature both give status 1; status 2 is for options
  // that cannot be used.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "signature: FAILED (signed by key id " + keyId("vendor"))) << r.out;
  r = runProgram({kPackTool, "--verify", pack("unsigned.bin", ""), "--key", key_});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "signature: MISSING")) << r.out;

  // The detached signature is the standard tool's.
  r = runProgram({"/usr/bin/env", "minisign", "-Vm", pkg, "-P", key_});
  // minisign looks for signed.bin.minisig beside the package by default, so success also shows
  // that signing wrote that file.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Signature and comment signature verified")) << r.out;
  // Started through env because runProgram() does not search PATH. A minisign that is not
  // installed would be non-zero as well, but the run above would already have failed.
  r = runProgram({"/usr/bin/env", "minisign", "-Vm", pkg, "-P", other_key_});
  EXPECT_NE(r.status, 0) << r.out;

  // Signing refuses what it cannot use, before packing anything.
  write("pw.txt", "wrong\n");
  r = runProgram({kPackTool, "-o", path("x.bin"), "--sign", path("vendor.pub"),
                  "binary=" + path("product.pkg")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "not a minisign secret key file")) << r.out;
  // The output must not exist, which shows that the key was examined before the package was
  // written.
  EXPECT_NE(access(path("x.bin").c_str(), F_OK), 0);
  // SetUp has already created vendor.key, so key generation meets an existing file.
  r = runProgram({kPackTool, "--keygen", "--no-password", "--secret-key", path("vendor.key"),
                  "--key", path("new.pub")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "an existing key is never replaced")) << r.out;
}

TEST_F(SignedPackage, SigningOptionsThatDoNotGoTogether) {
  const std::string input = "binary=" + path("product.pkg");
  // Combinations that are refused as usage errors, such as a password file without --sign or --key
  // while packing. The last row has options that fit together but a value that is not a key.
  const std::vector<std::string> cases[] = {
      {"--keygen", "-o", path("x.bin"), input},
      {"--keygen", "--sign", path("vendor.key")},
      {"--sign", path("vendor.key"), "--list", path("x.bin")},
      {"-o", path("x.bin"), "--password-file", path("pw.txt"), input},
      {"-o", path("x.bin"), "--key", path("vendor.pub"), input},
      {"-o", path("x.bin"), "--no-password", input},
      {"--verify", path("x.bin"), "--key", "RWnot-a-key"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{kPackTool};
    argv.insert(argv.end(), args.begin(), args.end());
    // Prints the first two arguments, so a row needs at least two.
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(access(path("x.bin").c_str(), F_OK), 0);
  }
}

TEST_F(SignedPackage, EncryptedKeyTakesItsPasswordFromAFile) {
  // Encrypted as minisign encrypts, with scrypt limits small enough for a
  // test (the file carries them).
  std::string secret, error;
  // The key is made through the library, as the test needs to choose the scrypt limits itself.
  SignerKey public_key;
  ASSERT_TRUE(generateKeyPair(true, "correct horse", {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                                                      crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN},
                              &secret, &public_key, &error))
      << error;
  write("enc.key", secret, 0600);
  write("enc.pub", signerKeyFile(public_key));
  // The newline is not part of the password the key was made with; the signing below works because
  // the tool leaves it out.
  write("pw.txt", "correct horse\n");
  RunResult r;
  r = runProgram({kPackTool, "-o", path("e.bin"), "--sign", path("enc.key"), "--password-file",
                  path("pw.txt"), "binary=" + path("product.pkg")});
  EXPECT_EQ(r.status, 0) << r.out;
  // The lowercase -p takes the public key from a file, which also checks the format written by
  // signerKeyFile().
  r = runProgram({"/usr/bin/env", "minisign", "-Vm", path("e.bin"), "-p", path("enc.pub")});
  EXPECT_EQ(r.status, 0) << r.out;
  write("bad.txt", "wrong\n");
  r = runProgram({kPackTool, "-o", path("f.bin"), "--sign", path("enc.key"), "--password-file",
                  path("bad.txt"), "binary=" + path("product.pkg")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "wrong password")) << r.out;
}

TEST_F(SignedPackage, PasswordIsAskedOnTheTerminalWithoutEcho) {
  std::string secret, error;
  SignerKey public_key;
  ASSERT_TRUE(generateKeyPair(true, "tty pass", {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                                                 crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN},
                              &secret, &public_key, &error))
      << error;
  write("tty.key", secret, 0600);
  int master = -1;
  // Gives the child a pseudo-terminal as its controlling terminal and standard streams. No
  // --password-file is passed below, so the tool has to ask there.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(kPackTool.c_str(), kPackTool.c_str(), "-o", path("t.bin").c_str(), "--sign",
          path("tty.key").c_str(), ("binary=" + path("product.pkg")).c_str(), nullptr);
    _exit(127);
  }
  // Everything the terminal shows, until the program ends.
  std::string screen;
  bool answered = false;
  // Bounds the wait: 1000 rounds of at most 20 ms are about 20 seconds for a program that stays
  // silent.
  for (int i = 0; i < 1000; ++i) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      // On Linux, reading the master side fails once the program has closed the terminal, so an
      // error here is the normal end.
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
    // The screen text keeps the prompt, so without the flag the password would be typed again in
    // later rounds.
    if (!answered && contains(screen, "Password for the secret key: ")) {
      // Echo goes off once the prompt is out; wait for it before typing.
      struct termios t;
      // Waits up to 100 times 10 ms. Typing while echo is still on would put the password on the
      // screen and fail the check below.
      for (int j = 0; j < 100 && tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO); ++j) usleep(10000);
      // Eight characters and the newline. The global write() is named explicitly because the
      // fixture has a member of the same name.
      ASSERT_EQ(9, ::write(master, "tty pass\n", 9));
      answered = true;
    }
  }
  // Hangs up the terminal, so a program that is still waiting for input gets SIGHUP before
  // waitpid() waits for it.
  close(master);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  // Without this, a tool that signed without asking would pass the echo check for the wrong
  // reason.
  EXPECT_TRUE(answered) << screen;
  EXPECT_FALSE(contains(screen, "tty pass")) << screen;
  // Confirms that the typed password unlocked the right key: the package verifies against its
  // public half.
  RunResult r = runProgram({kPackTool, "--verify", path("t.bin"), "--key", signerKeyText(public_key)});
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
