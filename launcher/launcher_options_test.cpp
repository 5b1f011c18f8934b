#include "launcher_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OptionCase {
  std::vector<const char*> args;  // after argv[0]
  bool quiet;
  bool unpack;
  std::vector<std::string> requests;
};

TEST(LauncherOptions, ModesAndRequests) {
  const std::string long_name(600, 'a');
  const OptionCase cases[] = {
      {{}, false, false, {}},
      {{"-foo", "bar"}, false, false, {}},
      {{"-quiet"}, true, false, {}},
      {{"-quietly"}, true, false, {}},
      {{"-quiet="}, true, false, {}},
      {{"-quiet=0"}, false, false, {}},
      {{"-quiet=7"}, true, false, {}},
      {{"-quiet=abc"}, true, false, {}},
      {{"-configFile=/x.xml"}, true, false, {}},
      {{"-configFile=/x.xml", "-quiet=0"}, false, false, {}},
      {{"-quiet=0", "-configFile=/x.xml"}, false, false, {}},
      {{"-quiet=0", "-quiet=abc"}, false, false, {}},
      {{"-quiet=0", "-quiet="}, true, false, {}},
      {{"-quiet=1", "-quiet=0", "-quiet"}, false, false, {}},
      {{"-configfile=/x.xml"}, false, false, {}},
      {{"-unpack=installer_console", "-unpack=binary"}, false, true, {"installer_console", "binary"}},
      {{"-unpack="}, false, true, {""}},
      {{"-unpack=a", "-quiet"}, true, true, {"a"}},
      {{"-unpackx"}, false, false, {}},
      {{"-unpack=-quiet"}, false, true, {"-quiet"}},
      {{"--help"}, true, false, {}},
      {{"-quiet=0", "-h"}, true, false, {}},
      {{"-help", "-quiet=0"}, true, false, {}},
      {{"--helpme"}, false, false, {}},
  };
  for (const OptionCase& c : cases) {
    std::vector<const char*> argv{"launcher"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    LauncherOptions options;
    parseLauncherOptions(static_cast<int>(argv.size()), argv.data(), &options);
    EXPECT_EQ(options.quietMode, c.quiet);
    EXPECT_EQ(options.unpackMode, c.unpack);
    ASSERT_EQ(options.unpackRequests.Count(), static_cast<int>(c.requests.size()));
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(options.unpackRequests[static_cast<int>(i)].alias, c.requests[i]);
  }
}

TEST(LauncherOptions, LongUnpackNameIsCutNotOverflowed) {
  const std::string arg = "-unpack=" + std::string(700, 'n');
  const char* argv[] = {"launcher", arg.c_str()};
  LauncherOptions options;
  parseLauncherOptions(2, argv, &options);
  ASSERT_EQ(options.unpackRequests.Count(), 1);
  // Of the 700 characters 519 remain, which with the terminator fill the 520-byte alias.
  EXPECT_EQ(std::string(options.unpackRequests[0].alias), std::string(519, 'n'));
}


TEST(LauncherOptions, VerifyKeyTheLastOneCounts) {
  struct Case {
    std::vector<const char*> args;
    bool given;
    std::string key;
    std::string file;
  } cases[] = {
      {{}, false, "", ""},
      {{"-verifyKey=RWabc"}, true, "RWabc", ""},
      {{"-verifyKey="}, true, "", ""},
      {{"-verifyKeyFile=/k.pub"}, true, "", "/k.pub"},
      {{"-verifyKey=RWabc", "-verifyKeyFile=/k.pub"}, true, "", "/k.pub"},
      {{"-verifyKeyFile=/k.pub", "-verifyKey=RWabc"}, true, "RWabc", ""},
      {{"-verifykey=RWabc", "-verifyKeys=x"}, false, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"launcher"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "none");
    LauncherOptions options;
    parseLauncherOptions(static_cast<int>(argv.size()), argv.data(), &options);
    EXPECT_EQ(options.verifyKeyGiven, c.given);
    EXPECT_EQ(options.verifyKey, c.key);
    EXPECT_EQ(options.verifyKeyFile, c.file);
    EXPECT_FALSE(options.quietMode);
  }
}

}  // namespace
