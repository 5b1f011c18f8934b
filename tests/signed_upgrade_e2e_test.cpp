// Same-signer upgrades end to end: the sample product's packages
// (build/dist/hello-*.run) signed here, installed in a staging root. An
// installation made from a signed package is replaced only by a package
// of the same signer, unless the user allows the change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "console_flow_support.h"
#include "package_signing.h"
#include "temp_root_test_helper.h"

using console_flow::listing;
using console_flow::readAll;
using console_flow::runWith;
using console_flow::snapshot;
using console_flow::writeAll;

namespace {

// Makes signed and unsigned copies of the sample packages, runs them against a staging root and
// checks exit status, messages and the registry file. Each test starts with two fresh key pairs;
// package() prepares a copy, install() runs it, and registry() and helloVersion() read back what
// the run left. Steps within a test build on each other, since a later run meets the state an
// earlier one left, so their order matters.
const std::string kDist = TOLVA_DIST_DIR;

class SignedUpgrade : public ::testing::Test {
 protected:
  // Packages go to dl and the installation to stage, side by side below the temporary root, so
  // writing a package never shows up in a snapshot of the stage.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    stage_ = tmp_.path() + "/stage";
    runDir_ = tmp_.path() + "/dl";
    ASSERT_EQ(0, mkdir(stage_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(runDir_.c_str(), 0755));
    makeKey(&vendor_);
    makeKey(&other_);
  }

  // Hands the key back through a pointer because gtest's ASSERT macros need a function returning
  // void. The pair is made without a password, so the secret text is loaded with an empty one.
  void makeKey(SigningKey* key) {
    std::string secret, error;
    SignerKey pub;
    ASSERT_TRUE(generateKeyPair(false, "", defaultKeyProtection(), &secret, &pub, &error)) << error;
    ASSERT_EQ(SecretKeyLoad::kOk, loadSecretKey(secret, "", key, &error)) << error;
  }

  // A copy of hello-VERSION.run, signed by key unless it is null.
  std::string package(const char* version, const SigningKey* key, const std::string& name) {
    const std::string copy = runDir_ + "/" + name;
    writeAll(copy, readAll(kDist + "/hello-" + version + ".run"));
    chmod(copy.c_str(), 0755);
    if (key != nullptr) {
      const int fd = ::open(copy.c_str(), O_RDWR);
      std::string detached, error;
      // EXPECT rather than ASSERT, since this function returns a value. A failed signing marks the
      // test as failed but the path is still returned.
      EXPECT_TRUE(signPackageFile(fd, *key, name, &detached, &error)) << error;
      ::close(fd);
    }
    return copy;
  }

  console_flow::Run install(const std::string& pkg, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {pkg, "-quiet", "-sysroot=" + stage_, "-auto"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runWith(argv, "", {"COLUMNS=80"}, runDir_, true);
  }

  std::string registry() const { return readAll(stage_ + "/var/log/quarn_installs"); }
  // Read from the log of the product's self-test, so it shows which payload is in the stage,
  // independently of the registry.
  std::string helloVersion() const { return readAll(stage_ + "/opt/hello/var/self-test.log"); }

  // The registry as a reader that knows only the documented reading rules
  // sees it: comments and lines without "=" passed over.
  static std::vector<std::string> entriesAsOlderReadersSeeThem(const std::string& text) {
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      // A last line without a newline still counts: end becomes the text size, and at = end + 1
      // then ends the loop.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      // For example "#signer:K:Hello\nHello=/x\n" yields only "Hello=/x". The test of the first
      // character is needed because a comment may itself contain "=".
      if (!line.empty() && line[0] != '#' && line.find('=') != std::string::npos)
        entries.push_back(line);
      at = end + 1;
    }
    return entries;
  }

  TempRoot tmp_;
  std::string stage_;
  std::string runDir_;
  SigningKey vendor_;
  SigningKey other_;
};

TEST_F(SignedUpgrade, OnlyTheSameSignerReplacesASignedInstallation) {
  const std::string vendor_id = signerKeyId(vendor_.public_key);
  const std::string other_id = signerKeyId(other_.public_key);
  auto r = install(package("1.0", &vendor_, "hello-1.0-signed.run"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string signed_registry = registry();
  // The signer line must stand directly before the entry it belongs to, so the expected text runs
  // across the line break into "Hello=".
  EXPECT_NE(std::string::npos,
            signed_registry.find("#signer:" + signerKeyText(vendor_.public_key) + ":Hello\nHello="))
      << signed_registry;

  struct Refused {
    const char* name;
    std::string package;
    std::vector<std::string> extra;
    std::string reason;
  } refused[] = {
      {"unsigned", package("2.0", nullptr, "hello-2.0.run"), {}, "but this package is not signed"},
      {"another key", package("2.0", &other_, "hello-2.0-other.run"), {},
       "but this package is signed by another key (key id " + other_id + ")"},
      // A claimed signer is not a verified one: the launcher drops it.
      {"claimed signer", package("2.0", nullptr, "hello-2.0-claim.run"),
       {"-packageSigner=" + signerKeyText(vendor_.public_key)}, "but this package is not signed"},
  };
  // Taken once, before the loop: every refused run must leave the stage exactly as the first
  // installation left it.
  const auto before = snapshot(stage_);
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    r = install(c.package, c.extra);
    EXPECT_EQ(4, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("Hello was installed from a package signed by key id " + vendor_id + ", " +
                         c.reason + ". Nothing was changed."))
        << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("-allowSignerChange")) << r.err;
    EXPECT_EQ(before, snapshot(stage_)) << listing(snapshot(stage_));
  }

  // The same signer upgrades, and stays the recorded signer.
  r = install(package("2.0", &vendor_, "hello-2.0-signed.run"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("hello 2.0: self-test passed\n", helloVersion());
  EXPECT_NE(std::string::npos, registry().find("#signer:" + signerKeyText(vendor_.public_key) + ":Hello\n"));

  // Allowed explicitly, another signer takes over; only its packages follow.
  r = install(package("1.0", &other_, "hello-1.0-other.run"), {"-allowSignerChange"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("hello 1.0: self-test passed\n", helloVersion());
  // The takeover must replace the old signer line, not add a second one. Searching for the bare
  // key text finds a leftover whatever follows it.
  EXPECT_EQ(std::string::npos, registry().find(signerKeyText(vendor_.public_key))) << registry();
  r = install(package("2.0", &vendor_, "hello-2.0-signed.run"));
  // The same vendor package that was accepted above is now refused, because the recorded signer is
  // the other key.
  EXPECT_EQ(4, r.status) << r.out << r.err;

  // Allowed into an unsigned installation, which then takes any package.
  r = install(package("2.0", nullptr, "hello-2.0.run"), {"-allowSignerChange"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(std::string::npos, registry().find("#signer:")) << registry();
  // With no signer recorded, neither a signature nor -allowSignerChange is needed, even for going
  // from 2.0 back to 1.0.
  r = install(package("1.0", nullptr, "hello-1.0.run"));
  EXPECT_EQ(0, r.status) << r.out << r.err;
}

TEST_F(SignedUpgrade, OlderReadersSeeTheSameEntriesAndUninstallRemovesTheSigner) {
  auto r = install(package("1.0", &vendor_, "hello-1.0-signed.run"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string signed_registry = registry();
  const std::string root = stage_ + "/opt/hello";
  r = runWith({root + "/uninstall/hello-uninstall", "-uninstallApp=Hello",
               "-log=" + root + "/uninstall/install.log", "-sysroot=" + stage_, "-auto"},
              "", {"COLUMNS=80"}, runDir_, true);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(std::string::npos, registry().find("Hello")) << registry();

  r = install(package("1.0", nullptr, "hello-1.0.run"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string unsigned_registry = registry();
  EXPECT_EQ(std::string::npos, unsigned_registry.find("#signer:")) << unsigned_registry;
  // Both registries come from the same 1.0 payload in the same stage, so the signer line is the
  // difference under test, and it must vanish once comments are dropped.
  EXPECT_EQ(entriesAsOlderReadersSeeThem(unsigned_registry),
            entriesAsOlderReadersSeeThem(signed_registry));
  // Keeps the comparison above from passing on two empty lists.
  EXPECT_EQ(2u, entriesAsOlderReadersSeeThem(signed_registry).size()) << signed_registry;
}

}  // namespace
