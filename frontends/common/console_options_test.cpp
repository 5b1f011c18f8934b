#include "console_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ConsoleOptions parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tolva-console");
  return ParseConsoleOptions(static_cast<int>(args.size()), args.data());
}

TEST(ConsoleOptions, LauncherCommandLine) {
  // What a package run hands on: the user's arguments, then -bin=.
  ConsoleOptions o = parse({"-auto", "-quiet", "-configFile=c.xml", "-sysroot=/stage",
                            "-ignoreErrors=1", "-bin=/tmp/w/install_files/binary/p.bin"});
  EXPECT_EQ("", o.usageError);
  EXPECT_TRUE(o.automatic);
  EXPECT_TRUE(o.ignoreErrors);
  EXPECT_EQ("c.xml", o.configFile);
  EXPECT_EQ("/stage", o.sysroot);
  EXPECT_EQ("/tmp/w/install_files/binary/p.bin", o.bin);
  EXPECT_FALSE(o.IsUninstall());
  EXPECT_TRUE(o.unknown.empty()) << "the launcher's own -quiet is not unknown";
}

TEST(ConsoleOptions, SignerOfThePackage) {
  // The launcher's key options pass through; the signer it verified comes
  // before -bin=. -auto never allows a signer change.
  ConsoleOptions o = parse({"-verifyKey=RWabc", "-verifyKeyFile=/k.pub", "-auto",
                            "-packageSigner=RWabc", "-bin=/p.bin"});
  EXPECT_EQ("", o.usageError);
  EXPECT_TRUE(o.unknown.empty());
  EXPECT_EQ("RWabc", o.packageSigner);
  EXPECT_FALSE(o.allowSignerChange);
  o = parse({"-allowSignerChange", "-bin=/p.bin"});
  EXPECT_TRUE(o.allowSignerChange);
  EXPECT_EQ("", o.packageSigner);
  EXPECT_EQ(1u, parse({"-allowsignerchange", "-bin=/p.bin"}).unknown.size());
}

TEST(ConsoleOptions, ConfigurationFileReplaysUnattended) {
  // The written file is announced as an automatic installation.
  ConsoleOptions o = parse({"-configFile=c.xml", "-bin=/p.bin"});
  EXPECT_EQ("", o.usageError);
  EXPECT_TRUE(o.automatic);
  EXPECT_FALSE(parse({"-bin=/p.bin"}).automatic);
}

TEST(ConsoleOptions, RegisteredUninstallCommand) {
  ConsoleOptions o = parse({"-uninstallApp=Hello World", "-log=/opt/hello/uninstall/install.log"});
  EXPECT_EQ("", o.usageError);
  EXPECT_TRUE(o.IsUninstall());
  EXPECT_EQ("Hello World", o.uninstallApp);
  EXPECT_EQ("/opt/hello/uninstall/install.log", o.log);
}

TEST(ConsoleOptions, UsageErrorsAndUnknownArguments) {
  struct Case {
    std::vector<const char*> args;
    bool error;
  } cases[] = {
      {{}, true},
      {{"-bin="}, true},
      {{"-uninstallApp=App"}, true},
      {{"-uninstallApp=", "-log=/l"}, true},
      {{"-log=/l", "-configFile=c.xml"}, true},
      {{"-log=/tmp/run.log", "-bin=p"}, true},  // an uninstall only with -uninstallApp=
      {{"-bin=p", "-ignoreErrors=yes"}, true},
      {{"-bin=p", "-sysroot="}, true},
      {{"-bin=p", "-engineLog="}, true},
      {{"-bin=p", "-ignoreErrors=0"}, false},
      {{"--help"}, false},
      {{"-help"}, false},
      {{"--version"}, false},
      {{"-testRun"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(c.error, !parse(c.args).usageError.empty()) << parse(c.args).usageError;
  }
  ConsoleOptions o = parse({"-lang=en", "-bin=p", "--frobnicate"});
  EXPECT_EQ("", o.usageError);
  ASSERT_EQ(2u, o.unknown.size());
  EXPECT_EQ("-lang=en", o.unknown[0]);
  EXPECT_EQ("--frobnicate", o.unknown[1]);
}

TEST(ConsoleOptions, MisspelledValueOptionsAreUsageErrors) {
  // Ignored as unknown, any of these would install into the real system
  // paths where a staging root was meant.
  struct Case {
    std::vector<const char*> args;
    const char* named;
  } cases[] = {
      {{"-sysroot", "/stage", "-bin=p"}, "-sysroot="},
      {{"--sysroot=/stage", "-bin=p"}, "-sysroot="},
      {{"-SysRoot=/stage", "-bin=p"}, "-sysroot="},
      {{"-configFile", "c.xml", "-bin=p"}, "-configFile="},
      {{"--log=/l", "-uninstallApp=A"}, "-log="},
      {{"-bin=p", "-engineLog"}, "-engineLog="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ConsoleOptions o = parse(c.args);
    EXPECT_NE(std::string::npos, o.usageError.find(std::string("write the option as ") + c.named))
        << o.usageError;
  }
  // Names that only begin like an option stay unknown arguments.
  ConsoleOptions o = parse({"-sysrootx=/s", "-binary", "-bin=p"});
  EXPECT_EQ("", o.usageError);
  EXPECT_EQ(2u, o.unknown.size());
}

TEST(ConsoleOptions, LastBinWins) {
  EXPECT_EQ("/real", parse({"-bin=/user", "-bin=/real"}).bin);
}

TEST(ConsoleOptions, UsageNamesEveryOptionAndExitStatus) {
  std::string usage = ConsoleUsage("tolva-console");
  for (const char* piece : {"-bin=", "-uninstallApp=", "-log=", "-configFile=", "-auto",
                            "-ignoreErrors=1", "-testRun", "-sysroot=", "-engineLog=", "--help", "--version",
                            "0  done", "1  the installation", "2  usage", "3  cancelled",
                            "4  the engine"}) {
    EXPECT_NE(std::string::npos, usage.find(piece)) << piece;
  }
}

}  // namespace

namespace {

TEST(PackageUsage, NamesThePackageAndItsProductAndHidesTheLaunchersOwnArguments) {
  const std::string text = PackageUsage("app-2.1.run", "App 2.1.0");
  EXPECT_EQ(0u, text.find("Usage: app-2.1.run [options]\n"));
  EXPECT_NE(std::string::npos, text.find("Installs App 2.1.0:"));
  for (const char* option : {"-quiet", "-unpack=", "-configFile=", "-auto", "-sysroot="})
    EXPECT_NE(std::string::npos, text.find(option)) << option;
  for (const char* hidden : {"-bin=", "-testRun", "-uninstallApp=", "-log="})
    EXPECT_EQ(std::string::npos, text.find(hidden)) << hidden;
  EXPECT_NE(std::string::npos, PackageUsage("p.run", "").find("Installs the product in this package"));
}

}  // namespace
