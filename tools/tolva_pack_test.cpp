// End-to-end runs of the built tolva-pack in a temporary folder: packing,
// listing and verifying good and damaged packages, the refusals, the
// atomic output and template mode.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "payload_writer.h"
#include "temp_root_test_helper.h"

namespace {

std::string binDir() {
  const char* dir = std::getenv("TOLVA_BIN_DIR");
  return dir != nullptr && dir[0] != '\0' ? dir : TOLVA_BIN_DIR;
}

struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

ToolRun runTool(const std::vector<std::string>& args) {
  ToolRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const std::string program = binDir() + "/tolva-pack";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

class TolvaPack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(root_.writeFile("a.txt", "hello\n"));
    ASSERT_TRUE(root_.writeFile("big.bin", noise(300000, 1) + std::string(200000, 'x')));
    ASSERT_TRUE(root_.writeFile("empty", ""));
  }

  std::string path(const std::string& rel) const { return root_ / rel; }

  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void write(const std::string& rel, const std::string& bytes) const {
    ASSERT_TRUE(root_.writeFile(rel, bytes));
  }

  // Names in the temporary root, to catch leftover temporary files.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    DIR* dir = opendir(root_.path().c_str());
    for (dirent* e; dir != nullptr && (e = readdir(dir)) != nullptr;)
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.insert(e->d_name);
    if (dir != nullptr) closedir(dir);
    return names;
  }

  // The three sample files under aliases a, big and nothing.
  std::vector<std::string> sampleArgs() const {
    return {"a=" + path("a.txt"), "big=" + path("big.bin"), "nothing=" + path("empty")};
  }

  TempRoot root_;
};

TEST_F(TolvaPack, PacksListsAndVerifiesInEveryLayout) {
  const struct {
    std::vector<std::string> options;
    const char* solid;
    const char* trailer;
  } cases[] = {
      {{}, "solid: yes, 1 blocks", "trailer: v2sum"},
      {{"--solid", "0"}, "solid: no", "trailer: v2sum"},
      {{"--solid=3", "--level=9"}, "solid: yes, 3 blocks", "trailer: v2sum"},
      {{"--trailer", "md5", "--level", "0"}, "solid: yes, 1 blocks", "trailer: MD5SUM"},
      // Stored records need a payload without a container (the in-memory
      // writer here; launcher packages take the streaming one).
      {{"--store", "big", "--store=nothing"}, "solid: no\ntrailer: v2sum\nstored as they are: big nothing\n",
       "trailer: v2sum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.solid + std::string(" ") + c.trailer);
    std::vector<std::string> args = {"-o", path("pkg")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const std::string& a : sampleArgs()) args.push_back(a);
    const ToolRun pack = runTool(args);
    ASSERT_EQ(pack.status, 0) << pack.output;

    const ToolRun list = runTool({"--list", path("pkg")});
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("payload offset: 0\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(c.solid), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(c.trailer), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("a\ta.txt\t6\tb1946ac92492d2347c6235b4d2611184\n"),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("big\tbig.bin\t500000\t"), std::string::npos);
    EXPECT_NE(list.output.find("nothing\tempty\t0\td41d8cd98f00b204e9800998ecf8427e\n"),
              std::string::npos);

    const ToolRun verify = runTool({"--verify", path("pkg")});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("package ok"), std::string::npos);
    EXPECT_EQ(entries().count("pkg"), 1u);
  }
}

TEST_F(TolvaPack, OutputDoesNotDependOnThreads) {
  std::vector<std::string> one = {"-o", path("one"), "--solid", "4", "--threads", "1"};
  std::vector<std::string> many = {"-o", path("many"), "--solid", "4", "--threads", "7"};
  for (const std::string& a : sampleArgs()) {
    one.push_back(a);
    many.push_back(a);
  }
  ASSERT_EQ(runTool(one).status, 0);
  ASSERT_EQ(runTool(many).status, 0);
  EXPECT_EQ(read("one"), read("many"));
}

// A command-line FILE is a POSIX path: a backslash belongs to the name.
TEST_F(TolvaPack, FileNameIsTheLastSlashComponent) {
  write("back\\slash.txt", "b");
  ASSERT_EQ(runTool({"-o", path("pkg"), "x=" + path("back\\slash.txt")}).status, 0);
  const ToolRun list = runTool({"--list", path("pkg")});
  EXPECT_NE(list.output.find("x\tback\\slash.txt\t1\t"), std::string::npos) << list.output;
}

TEST_F(TolvaPack, LauncherImageBecomesAnExecutablePackage) {
  std::string image = noise(7000, 2);
  image.replace(2000, 20, std::string("_BINARYIMAGEOFFSET_\0", 20));
  write("launcher", image);
  write("launcher.xml",
        "<I><FileSet><FN Alias=\"installer_console\" Dest=\"fe\">a.txt</FN>"
        "<FN Alias=\"binary\" Dest=\"b\">big.bin</FN></FileSet></I>");
  std::vector<std::string> args = {"-o", path("setup.run"), "--launcher", path("launcher"),
                                   "install.xml=" + path("launcher.xml"),
                                   "installer_console=" + path("a.txt"), "binary=" + path("big.bin")};
  const ToolRun pack = runTool(args);
  ASSERT_EQ(pack.status, 0) << pack.output;

  struct stat info;
  ASSERT_EQ(stat(path("setup.run").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  const std::string package = read("setup.run");
  EXPECT_EQ(package.compare(2000, 4, std::string("\x58\x1b\0\0", 4)), 0)
      << "payload offset 7000 patched little-endian";
  EXPECT_EQ(package.compare(0, 2000, image, 0, 2000), 0);
  EXPECT_EQ(package.compare(2004, 7000 - 2004, image, 2004, 7000 - 2004), 0);

  const ToolRun list = runTool({"--list", path("setup.run")});
  EXPECT_NE(list.output.find("payload offset: 7000\n"), std::string::npos) << list.output;
  EXPECT_EQ(runTool({"--verify", path("setup.run")}).status, 0);

  // Without a trailer the launcher would refuse to run: say so.
  std::vector<std::string> bare = args;
  bare[1] = path("untrailed.run");
  bare.insert(bare.begin() + 4, {"--trailer", "none"});
  const ToolRun untrailed = runTool(bare);
  ASSERT_EQ(untrailed.status, 0) << untrailed.output;
  EXPECT_NE(untrailed.output.find("warning: a launcher package without a trailer"), std::string::npos)
      << untrailed.output;
  EXPECT_EQ(pack.output.find("warning"), std::string::npos) << pack.output;

  // The same image cannot carry a second payload.
  args[1] = path("again.run");
  args[3] = path("setup.run");
  const ToolRun again = runTool(args);
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.output.find("marker"), std::string::npos) << again.output;
  EXPECT_EQ(entries().count("again.run"), 0u);
}

TEST_F(TolvaPack, RealLauncherRunsThePackedFrontEnd) {
  const std::string launcher = binDir() + "/tolva-launcher";
  if (access(launcher.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << launcher;
  ASSERT_TRUE(root_.makeDir("work"));
  write("fe.sh",
        "#!/bin/sh\n[ \"$1\" = -testRun ] && exit 0\necho \"front-end: $*\"\nexit 3\n");
  write("launcher.xml",
        "<Install><FileSet>\n"
        "<FN Dest=\"fe\" Alias=\"installer_console\" Executable=\"1\">fe.sh</FN>\n"
        "<FN Dest=\"bin\" Alias=\"binary\">a.txt</FN>\n"
        "</FileSet></Install>\n");
  const ToolRun pack = runTool({"-o", path("setup.run"), "--launcher", launcher,
                                "--template", path("launcher.xml")});
  ASSERT_EQ(pack.status, 0) << pack.output;
  ASSERT_EQ(runTool({"--verify", path("setup.run")}).status, 0);

  const std::string command = "cd '" + path("work") + "' && TMPDIR='" + path("work") +
                              "' '" + path("setup.run") + "' hello 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 3) << output;
  EXPECT_NE(output.find("front-end: hello -bin="), std::string::npos) << output;
  EXPECT_NE(output.find("/bin/a.txt"), std::string::npos) << output;
}

TEST_F(TolvaPack, DefaultLauncherIsTheImageBesideTheTool) {
  // In a build tree the image sits beside tolva-pack; an installed SDK has
  // it under libexec (the out-of-tree test covers that layout).
  const std::string launcher = binDir() + "/tolva-launcher";
  if (access(launcher.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << launcher;
  write("launcher.xml",
        "<I><FileSet><FN Alias=\"installer_console\" Dest=\"fe\">a.txt</FN>"
        "<FN Alias=\"binary\" Dest=\"b\">a.txt</FN></FileSet></I>");
  const std::vector<std::string> files = {"install.xml=" + path("launcher.xml"),
                                          "installer_console=" + path("a.txt"),
                                          "binary=" + path("a.txt")};
  auto withFiles = [&files](std::vector<std::string> args) {
    args.insert(args.end(), files.begin(), files.end());
    return args;
  };
  const ToolRun by_default =
      runTool(withFiles({"-o", path("default.run"), "--default-launcher"}));
  ASSERT_EQ(by_default.status, 0) << by_default.output;
  const ToolRun named = runTool(withFiles({"-o", path("named.run"), "--launcher", launcher}));
  ASSERT_EQ(named.status, 0) << named.output;
  EXPECT_EQ(read("default.run"), read("named.run"));
  EXPECT_EQ(access(path("default.run").c_str(), X_OK), 0);

  const ToolRun both = runTool(
      withFiles({"-o", path("both.run"), "--default-launcher", "--launcher", launcher}));
  EXPECT_EQ(both.status, 2) << both.output;
  EXPECT_EQ(entries().count("both.run"), 0u);
}

TEST_F(TolvaPack, VerifyRejectsDamagedPackages) {
  ASSERT_EQ(runTool({"-o", path("solid"), "a=" + path("a.txt"), "big=" + path("big.bin")}).status, 0);
  ASSERT_EQ(runTool({"-o", path("plain"), "--solid", "0", "--trailer", "none",
                     "a=" + path("a.txt"), "big=" + path("big.bin")})
                .status,
            0);
  const std::string solid = read("solid");
  const std::string plain = read("plain");
  std::string flipped = solid;
  flipped[solid.size() / 2] ^= 0x40;
  std::string wrong_md5 = plain;  // first record's stored digest
  wrong_md5[64 + 16] ^= 1;
  std::string wrong_stream = plain;  // first record's zlib stream
  wrong_stream[64 + 608 + 2] ^= 0x55;
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"flipped", flipped, "trailer: FAILED"},
      {"cut", solid.substr(0, solid.size() - 10), "trailer: FAILED"},
      {"no-trailer", plain, "trailer: FAILED"},
      {"wrong-md5", wrong_md5, "a: FAILED (contents do not match"},
      {"wrong-stream", wrong_stream, "a: FAILED (does not inflate)"},
      {"not-a-package", noise(10000, 3), "no payload found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    const ToolRun verify = runTool({"--verify", path(c.name)});
    EXPECT_EQ(verify.status, 1) << verify.output;
    EXPECT_NE(verify.output.find(c.says), std::string::npos) << verify.output;
  }
}

TEST_F(TolvaPack, RefusesWhatThePackageCannotHoldAndLeavesNoOutput) {
  write("old", "previous package");
  ASSERT_EQ(mkdir(path("adir").c_str(), 0755), 0);
  const int fd = open(path("huge").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0) << "sparse: takes no disk space";
  close(fd);
  const int fd4 = open(path("huge4").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd4, 0);
  ASSERT_EQ(ftruncate(fd4, off_t{1} << 32), 0);
  close(fd4);
  write("launcher", noise(6000, 4));
  const std::set<std::string> before = entries();

  const std::string long_name = "/" + std::string(300, 'n');
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{std::string(276, 'a') + "=" + path("a.txt")}, "shorter than 276 bytes"},
      {{"a=" + path("adir") + long_name}, "shorter than 300 bytes"},
      {{"a=" + path("missing.txt")}, "input file not found"},
      // 2 GiB of input is a wide solid container; stored file by file
      // it cannot be addressed, and no record holds a 4 GiB file.
      {{"--solid", "0", "a=" + path("huge")}, "below 2 GiB"},
      {{"a=" + path("huge4")}, "below 4 GiB"},
      {{"a=" + path("a.txt"), "b=" + path("adir")}, "not a regular file"},
      {{"--launcher", path("launcher"), "a=" + path("a.txt")}, "marker"},
      {{"--launcher", path("absent"), "a=" + path("a.txt")}, "not found"},
      {{"--trailer", "v2", "a=" + path("a.txt")}, "more than 5000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"-o", path("old")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(read("old"), "previous package");
    EXPECT_EQ(entries(), before) << "no temporary file left behind";
  }

  // A directory as the output is refused before anything is packed.
  const ToolRun into_dir = runTool({"-o", path("adir"), "a=" + path("a.txt")});
  EXPECT_EQ(into_dir.status, 1) << into_dir.output;
  EXPECT_NE(into_dir.output.find("it is a directory"), std::string::npos) << into_dir.output;
  EXPECT_EQ(entries(), before);
}

TEST_F(TolvaPack, RejectsBadCommandLines) {
  const std::vector<std::string> cases[] = {
      {},
      {"-o", path("x")},
      {"-o", path("x"), "noequals"},
      {"-o", path("x"), "a="},
      {"-o", path("x"), "--solid", "65537", "a=" + path("a.txt")},
      {"-o", path("x"), "--level", "10", "a=" + path("a.txt")},
      {"-o", path("x"), "--compress", "gzip:10", "a=" + path("a.txt")},
      {"-o", path("x"), "--compress", "zstd:0", "a=" + path("a.txt")},
      {"-o", path("x"), "--compress", "zstd:23", "a=" + path("a.txt")},
      {"-o", path("x"), "--compress", "zstd:x", "a=" + path("a.txt")},
      {"-o", path("x"), "--compress", "lz4", "a=" + path("a.txt")},
      {"-o", path("x"), "--compress", "zstd", "--solid", "0", "a=" + path("a.txt")},
      {"-o", path("x"), "--store", "a", "--solid", "2", "a=" + path("a.txt")},
      {"-o", path("x"), "--store", "a", "--compress", "zstd", "a=" + path("a.txt")},
      {"-o", path("x"), "--store", "b", "a=" + path("a.txt")},
      {"-o", path("x"), "--no-store", "a=" + path("a.txt")},
      {"-o", path("x"), "--trailer", "sha", "a=" + path("a.txt")},
      {"-o", path("x"), "--bogus", "a=" + path("a.txt")},
      {"--list", path("a.txt"), "--verify", path("a.txt")},
      {"-o"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_FALSE(run.output.empty());
  }
  EXPECT_EQ(entries().count("x"), 0u);
  const ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--template"), std::string::npos);
}

TEST_F(TolvaPack, TemplateModePacksTheTemplateAndItsFiles) {
  ASSERT_TRUE(root_.makeDir("src"));
  ASSERT_TRUE(root_.makeDir("src/tmpl"));
  ASSERT_TRUE(root_.makeDir("src/gui"));
  ASSERT_TRUE(root_.makeDir("src/tmpl/bin"));
  write("src/gui/header.jpg", "JPEG");
  write("src/tmpl/bin/installer.bin", noise(5000, 5));
  write("src/tmpl/licence.txt", "terms");
  write("src/tmpl/install.xml",
        "<Install>\n"
        " <FileSet Name=\"launcher\">\n"
        "  <FN Dest=\"install_files/gtk2\" Alias=\"installer_gtk2\" Executable=\"1\">"
        "bin/installer.bin</FN>\n"
        "  <FN Dest=\"x\">../gui/header.jpg</FN>\n"
        " </FileSet>\n"
        " <FileSet Name=\"docs\"><FN Alias=\"Licence\">licence.txt</FN></FileSet>\n"
        "</Install>\n");
  const ToolRun pack = runTool({"-o", path("pkg"), "--template", path("src/tmpl/install.xml"),
                            "extra=" + path("a.txt")});
  ASSERT_EQ(pack.status, 0) << pack.output;
  const ToolRun list = runTool({"--list", path("pkg")});
  ASSERT_EQ(list.status, 0) << list.output;
  const char* records[] = {
      "records: 5\n",
      "install.xml\tinstall.xml\t",
      "installer_gtk2\tinstaller.bin\t5000\t",
      "..guiheader.jpg\theader.jpg\t4\t",
      "Licence\tlicence.txt\t5\t",
      "extra\ta.txt\t6\t",
  };
  size_t at = 0;
  for (const char* record : records) {
    SCOPED_TRACE(record);
    const size_t found = list.output.find(record, at);
    ASSERT_NE(found, std::string::npos) << list.output;
    at = found;
  }
  EXPECT_EQ(runTool({"--verify", path("pkg")}).status, 0);

  // A file the template names but the sources lack is refused by name.
  write("src/tmpl/broken.xml",
        "<Install><FileSet Name=\"s\"><FN>gone/file.txt</FN></FileSet></Install>");
  const ToolRun broken = runTool({"-o", path("pkg2"), "--template", path("src/tmpl/broken.xml")});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("gone/file.txt"), std::string::npos) << broken.output;
  EXPECT_EQ(entries().count("pkg2"), 0u);
}

// The launcher image of this build and a usable description for it.
class TolvaPackLauncher : public TolvaPack {
 protected:
  void SetUp() override {
    TolvaPack::SetUp();
    launcher_ = binDir() + "/tolva-launcher";
    if (access(launcher_.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << launcher_;
    write("fe.sh", "#!/bin/sh\nexit 0\n");
    describe("<FN Alias=\"installer_console\" Dest=\"fe\" Executable=\"1\">fe.sh</FN>"
             "<FN Alias=\"binary\" Dest=\"bin\">a.txt</FN>");
  }

  void describe(const std::string& entries) {
    write("launcher.xml", "<I><FileSet>" + entries + "</FileSet></I>");
  }

  ToolRun packLauncher(const std::string& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-o", path(out), "--launcher", launcher_,
                                     "install.xml=" + path("launcher.xml"),
                                     "installer_console=" + path("fe.sh"), "binary=" + path("a.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool(args);
  }

  std::string launcher_;
};

TEST_F(TolvaPackLauncher, RefusesDescriptionsTheLauncherCannotUse) {
  ASSERT_EQ(packLauncher("good.run").status, 0);
  const struct {
    std::string entries;
    const char* says;
  } cases[] = {
      {"<FN Alias=\"installer_console\" Dest=\"fe\">fe.sh</FN><FN Dest=\"bin\">a.txt</FN>",
       "FN 2 (a.txt): has no Alias"},
      {"<FN Alias=\"installer_console\" Dest=\"fe\">fe.sh</FN>", "alias \"binary\""},
      {"<FN Alias=\"binary\" Dest=\"bin\">a.txt</FN>", "no front-end entry"},
      {"<FN Alias=\"installer_console\" Dest=\"fe\">fe.sh</FN><Fn Alias=\"binary\" Dest=\"b\">a</Fn>",
       "<Fn> in the FileSet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    describe(c.entries);
    const ToolRun run = packLauncher("bad.run");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(entries().count("bad.run"), 0u);
  }
  write("launcher.xml", "");
  const ToolRun not_xml = packLauncher("bad.run");
  EXPECT_EQ(not_xml.status, 2);
  EXPECT_NE(not_xml.output.find("is not XML"), std::string::npos) << not_xml.output;

  // Packed files no FN lists only draw a warning.
  describe("<FN Alias=\"installer_console\" Dest=\"fe\">fe.sh</FN><FN Alias=\"binary\" Dest=\"b\">a</FN>");
  const ToolRun stray = packLauncher("stray.run", {"stray=" + path("empty")});
  EXPECT_EQ(stray.status, 0) << stray.output;
  EXPECT_NE(stray.output.find("warning: packed file \"stray\" is listed by no FN"), std::string::npos)
      << stray.output;

  // --verify reads a launcher package's description the same way.
  const std::string image = read("good.run");
  PayloadWriter writer;
  ASSERT_TRUE(writer.AddFile("install.xml", "install.xml", {'<', 'I', '/', '>'}));
  ASSERT_TRUE(writer.AddFile("binary", "a.txt", {'x'}));
  const auto payload = writer.Build(1, 6, 1);
  ASSERT_TRUE(payload);
  const std::string bare_image = read("good.run").substr(0, 0);
  std::string launcher_bytes;
  {
    std::ifstream in(launcher_, std::ios::binary);
    launcher_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<unsigned char> launcher_image(launcher_bytes.begin(), launcher_bytes.end());
  const auto package = AssemblePackage(&launcher_image, *payload, TrailerKind::kV2);
  ASSERT_TRUE(package);
  write("unusable.run", std::string(package->begin(), package->end()));
  const ToolRun verify = runTool({"--verify", path("unusable.run")});
  EXPECT_EQ(verify.status, 2) << verify.output;
  EXPECT_NE(verify.output.find("no FileSet"), std::string::npos) << verify.output;
  EXPECT_NE(verify.output.find("launcher description UNUSABLE"), std::string::npos);
  const ToolRun verify_good = runTool({"--verify", path("good.run")});
  EXPECT_EQ(verify_good.status, 0) << verify_good.output;
  EXPECT_NE(verify_good.output.find("launcher description ok"), std::string::npos);
}

TEST_F(TolvaPackLauncher, ReadsThePayloadTheLauncherReadsAndNoDecoy) {
  ASSERT_EQ(packLauncher("good.run").status, 0);
  std::string package = read("good.run");
  const std::string tail("ARYIMAGEOFFSET_\0", 16);
  const size_t marker = package.find(tail);
  ASSERT_NE(marker, std::string::npos);
  ASSERT_EQ(package.find(tail, marker + 1), std::string::npos);
  // A second, patched copy early in the image (over code bytes: the copy
  // only has to exist for a reader to be misled).
  std::string decoy = package;
  decoy.replace(6000, 20, package.substr(marker - 4, 20));
  write("decoy.run", decoy);
  for (const char* mode : {"--list", "--verify"}) {
    SCOPED_TRACE(mode);
    const ToolRun run = runTool({mode, path("decoy.run")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("marker 2 times"), std::string::npos) << run.output;
  }
}

TEST_F(TolvaPack, RefusesOutputsThatAreNoRegularFilesAndWritesThroughLinks) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(root_.makeDir("dir"));
  std::vector<std::string> outputs = {path("fifo"), path("dir")};
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    outputs.push_back(path("null"));
  }
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    const ToolRun run = runTool({"-o", out, "a=" + path("a.txt")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("refusing to write the package over " + out), std::string::npos)
        << run.output;
  }
  struct stat info;
  ASSERT_EQ(lstat(path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  if (geteuid() == 0) {
    ASSERT_EQ(lstat(path("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }

  // Through a chain of links (one relative) to a file in another folder.
  ASSERT_TRUE(root_.makeDir("real"));
  write("real/pkg", "old");
  ASSERT_EQ(symlink("real/pkg", path("hop").c_str()), 0);
  ASSERT_EQ(symlink(path("hop").c_str(), path("link").c_str()), 0);
  const ToolRun run = runTool({"-o", path("link"), "a=" + path("a.txt")});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(lstat(path("link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(runTool({"--verify", path("real/pkg")}).status, 0);
  DIR* dir = opendir(path("real").c_str());
  int names = 0;
  while (dir != nullptr && readdir(dir) != nullptr) ++names;
  if (dir != nullptr) closedir(dir);
  EXPECT_EQ(names, 3) << "no temporary file left beside the target";
}

TEST_F(TolvaPack, InputsThatAreNoRegularFilesAreRefusedWithoutOpening) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--list", path("fifo")}, "is a FIFO"},
      {{"--verify", path("fifo")}, "is a FIFO"},
      {{"-o", path("out"), "a=" + path("fifo")}, "is a FIFO"},
      {{"-o", path("out"), "a=/dev/null"}, "is a device"},
      {{"--list", root_.path()}, "is a directory"},
      // One message form for a missing input, whoever names it.
      {{"--list", path("gone")}, "input file not found: "},
      {{"--verify", path("gone")}, "input file not found: "},
      {{"-o", path("out"), "a=" + path("gone")}, "input file not found: "},
      {{"-o", path("out"), "--template", path("gone")}, "input file not found: "},
      {{"-o", path("out"), "--launcher", path("gone"), "a=" + path("a.txt")}, "input file not found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = runTool(c.args);  // a FIFO that were opened would hang here
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  EXPECT_EQ(entries().count("out"), 0u);
}

TEST_F(TolvaPack, VersionAndCodesInWords) {
  const ToolRun version = runTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("tolva-pack ", 0), 0u) << version.output;
  const ToolRun help = runTool({"--help"});
  EXPECT_NE(help.output.find("Exit status: 0 done; 1 the work failed"), std::string::npos);

  ASSERT_EQ(runTool({"-o", path("pkg"), "--solid", "0", "a=" + path("a.txt")}).status, 0);
  std::string damaged = read("pkg");
  damaged[64] = 0x7f;  // the first record's kind
  write("damaged", damaged);
  const ToolRun list = runTool({"--list", path("damaged")});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.output.find("(code -8: a record of unknown kind)"), std::string::npos) << list.output;
}

TEST_F(TolvaPack, FileSetForAFolderTree) {
  ASSERT_TRUE(root_.makeDir("tree"));
  ASSERT_TRUE(root_.makeDir("tree/bin"));
  ASSERT_TRUE(root_.makeDir("tree/share"));
  ASSERT_TRUE(root_.makeDir("tree/share/doc & more"));
  write("tree/README", "r");
  write("tree/bin/tool", "t");
  ASSERT_EQ(chmod(path("tree/bin/tool").c_str(), 0755), 0);
  write("tree/share/doc & more/a<b>.txt", "d");
  ASSERT_EQ(symlink("README", path("tree/link").c_str()), 0);
  const ToolRun run = runTool({"--fileset", path("tree/"), "--dest", "app/"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string tree = path("tree");
  EXPECT_EQ(run.output,
            "tolva-pack: warning: skipping " + tree + "/link: a symbolic link\n"
            "<FileSet Name=\"tree\">\n"
            "  <FN Alias=\"README\" Dest=\"app\">" + tree + "/README</FN>\n"
            "  <FN Alias=\"bin/tool\" Dest=\"app/bin\" Executable=\"1\">" + tree +
                "/bin/tool</FN>\n"
            "  <FN Alias=\"share/doc &amp; more/a&lt;b&gt;.txt\" Dest=\"app/share/doc &amp; more\">" +
                tree + "/share/doc &amp; more/a&lt;b&gt;.txt</FN>\n"
            "</FileSet>\n");

  // The lines make a template that packs the whole tree.
  const std::string fileset = run.output.substr(run.output.find("<FileSet"));
  write("tmpl.xml", "<Install>" + fileset + "</Install>");
  const ToolRun packed = runTool({"-o", path("pkg"), "--template", path("tmpl.xml")});
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_EQ(packed.output.find("warning"), std::string::npos) << packed.output;
  const ToolRun list = runTool({"--list", path("pkg")});
  EXPECT_NE(list.output.find("records: 4\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("share/doc & more/a<b>.txt\ta<b>.txt\t1\t"), std::string::npos)
      << list.output;

  EXPECT_EQ(runTool({"--fileset", path("tree/README")}).status, 1);
  EXPECT_EQ(runTool({"--dest", "x", "-o", path("o"), "a=" + path("a.txt")}).status, 2);
}

TEST_F(TolvaPack, ShowsProgressOnATerminalOnly) {
  const std::string program = binDir() + "/tolva-pack";
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string out = path("tty.pkg");
    const std::string input = "a=" + path("a.txt");
    execl(program.c_str(), program.c_str(), "-o", out.c_str(), input.c_str(), nullptr);
    _exit(127);
  }
  std::string shown;
  char buffer[512];
  for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<size_t>(got));
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("tolva-pack: reading 1/1 " + path("a.txt")), std::string::npos) << shown;
  EXPECT_NE(shown.find("tolva-pack: compressing "), std::string::npos) << shown;

  const ToolRun piped = runTool({"-o", path("piped.pkg"), "a=" + path("a.txt")});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.output.find("reading"), std::string::npos) << piped.output;
  EXPECT_EQ(piped.output.find("\033[K"), std::string::npos) << piped.output;
}

}  // namespace

namespace {

// A program packed without Executable installs without its executable
// bit; packing says so for exactly those entries.
TEST_F(TolvaPack, WarnsAboutAnExecutableSourceWhoseEntryIsNotExecutable) {
  const struct {
    mode_t mode;
    const char* attribute;
    bool warns;
  } cases[] = {
      {0755, "", true},
      {0744, "", true},
      {0644, "", false},
      {0755, " Executable=\"1\"", false},
      {0755, " Executable=\"0\"", false},  // the engine reads presence only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + c.attribute);
    write("tool", "#!/bin/sh\n");
    ASSERT_EQ(chmod(path("tool").c_str(), c.mode), 0);
    write("t.xml", std::string("<I><FileSet Name=\"s\"><FN Dest=\"[A]/bin\"") + c.attribute +
                       ">tool</FN></FileSet></I>");
    const ToolRun run = runTool({"-o", path("pkg"), "--template", path("t.xml")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("warning: " + path("tool") +
                              " is executable but its FN has no Executable=\"1\"") !=
                  std::string::npos,
              c.warns)
        << run.output;
  }
}

// A product as --product takes it: a template that names an uninstall
// command whose file the sources do not have, and one data file.
class TolvaPackProduct : public TolvaPack {
 protected:
  void SetUp() override {
    TolvaPack::SetUp();
    if (access((binDir() + "/tolva-launcher").c_str(), R_OK) != 0 ||
        access((binDir() + "/tolva-console").c_str(), R_OK) != 0)
      GTEST_SKIP() << "no launcher or console front-end in " << binDir();
    ASSERT_TRUE(root_.makeDir("product"));
    ASSERT_TRUE(root_.makeDir("product/share"));
    write("product/share/data.txt", "data\n");
    product("<FN Dest=\"[R]/uninstall\" Alias=\"uninstaller\" Executable=\"1\">"
            "uninstall/app-uninstall</FN>");
  }
  void product(const std::string& uninstaller_fn) {
    write("product/install.xml",
          "<QuarnGroupInstallation><Installation><Uninstall>"
          "<UninstallCmd>[R]/uninstall/app-uninstall</UninstallCmd></Uninstall></Installation>"
          "<FileSet Name=\"p\"><FN Dest=\"[R]/share\">share/data.txt</FN>" +
              uninstaller_fn + "</FileSet></QuarnGroupInstallation>");
  }
  // The records --list prints, one "alias\tfile name\tsize" per line.
  std::string records(const std::string& package) {
    const ToolRun list = runTool({"--list", package});
    std::string out;
    size_t header = list.output.find("\tmd5\n");
    for (size_t at = header == std::string::npos ? header : header + 4; at != std::string::npos;) {
      const size_t end = list.output.find('\n', at + 1);
      if (end == std::string::npos) break;
      const std::string line = list.output.substr(at + 1, end - at - 1);
      if (!line.empty()) out += line.substr(0, line.rfind('\t')) + "\n";
      at = end;
    }
    return out;
  }
  // The product package inside a launcher package, extracted by the
  // package itself.
  std::string unpackProduct(const std::string& package, const std::string& name) {
    const std::string work = path("work");
    std::system(("rm -rf '" + work + "' && mkdir '" + work + "'").c_str());
    const std::string command = "cd '" + work + "' && cp '" + package + "' p.run && ./p.run " +
                                "-quiet -unpack=binary >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return work + "/install_files/binary/" + name;
  }
};

TEST_F(TolvaPackProduct, MakesTheProductPackageTheDescriptionAndTheLauncherPackageInOneStep) {
  const ToolRun run = runTool({"-o", path("app-1.0.run"), "--product", path("product/install.xml")});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
  EXPECT_EQ(access(path("app-1.0.run").c_str(), X_OK), 0);
  const ToolRun verify = runTool({"--verify", path("app-1.0.run")});
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("launcher description ok"), std::string::npos);
  struct stat console;
  ASSERT_EQ(stat((binDir() + "/tolva-console").c_str(), &console), 0);
  const std::string outer = records(path("app-1.0.run"));
  EXPECT_NE(outer.find("install.xml\tlauncher.xml\t"), std::string::npos) << outer;
  EXPECT_NE(outer.find("installer_console\ttolva-console\t" + std::to_string(console.st_size)),
            std::string::npos)
      << outer;
  EXPECT_NE(outer.find("binary\tapp-1.0.bin\t"), std::string::npos) << outer;
  // The product package is compressed already: it is stored as it is, so
  // the launcher can hand it over in place.
  const std::string listing = runTool({"--list", path("app-1.0.run")}).output;
  EXPECT_NE(listing.find("solid: no\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("stored as they are: binary\n"), std::string::npos) << listing;
  const ToolRun compressed = runTool({"-o", path("c.run"), "--product", path("product/install.xml"),
                                      "--no-store"});
  ASSERT_EQ(compressed.status, 0) << compressed.output;
  const std::string compressed_listing = runTool({"--list", path("c.run")}).output;
  EXPECT_NE(compressed_listing.find("solid: yes"), std::string::npos) << compressed_listing;
  EXPECT_EQ(compressed_listing.find("stored as they are"), std::string::npos);
  EXPECT_EQ(runTool({"--verify", path("c.run")}).status, 0);
  ASSERT_EQ(unlink(path("c.run").c_str()), 0);
  // Nothing of the intermediate files stays beside the package.
  EXPECT_EQ(entries(), (std::set<std::string>{"a.txt", "app-1.0.run", "big.bin", "empty",
                                              "product"}));

  // The uninstaller entry carries the console front-end, under the
  // template's own file name.
  const std::string inner = unpackProduct(path("app-1.0.run"), "app-1.0.bin");
  ASSERT_FALSE(inner.empty());
  const std::string listed = records(inner);
  EXPECT_NE(listed.find("install.xml\tinstall.xml\t"), std::string::npos) << listed;
  EXPECT_NE(listed.find("sharedata.txt\tdata.txt\t5\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("uninstaller\tapp-uninstall\t" + std::to_string(console.st_size)),
            std::string::npos)
      << listed;
}

TEST_F(TolvaPackProduct, GivenFrontEndsReplaceTheSdksAndAProductsOwnUninstallerStays) {
  write("fe.sh", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(path("fe.sh").c_str(), 0755), 0);
  ASSERT_TRUE(root_.makeDir("product/uninstall"));
  write("product/uninstall/app-uninstall", "own uninstaller");
  ASSERT_EQ(chmod(path("product/uninstall/app-uninstall").c_str(), 0755), 0);
  const ToolRun run = runTool({"-o", path("p.run"), "--product", path("product/install.xml"),
                               "--frontend", "installer_x11=" + path("fe.sh"),
                               "--frontend=installer_console=" + path("fe.sh")});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string outer = records(path("p.run"));
  EXPECT_NE(outer.find("installer_x11\tfe.sh\t17\ninstaller_console\tfe.sh\t17\nbinary\tp.bin"),
            std::string::npos)
      << outer;
  const std::string inner = unpackProduct(path("p.run"), "p.bin");
  ASSERT_FALSE(inner.empty());
  EXPECT_NE(records(inner).find("uninstaller\tapp-uninstall\t15\n"), std::string::npos);
}

TEST_F(TolvaPackProduct, AnUninstallCommandNoFnInstallsGetsTheConsoleInstalledThere) {
  product("");
  const ToolRun run = runTool({"-o", path("n.run"), "--product", path("product/install.xml")});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("note: installing " + binDir() +
                            "/tolva-console as the uninstall command [R]/uninstall/app-uninstall"),
            std::string::npos)
      << run.output;
  const std::string inner = unpackProduct(path("n.run"), "n.bin");
  ASSERT_FALSE(inner.empty());
  struct stat console;
  ASSERT_EQ(stat((binDir() + "/tolva-console").c_str(), &console), 0);
  EXPECT_NE(records(inner).find("uninstaller_console\tapp-uninstall\t" +
                                std::to_string(console.st_size)),
            std::string::npos)
      << records(inner);
  // The packed template says so too, and the source template is untouched.
  EXPECT_EQ(read("product/install.xml").find("uninstaller_console"), std::string::npos);
}

// --stage: the files of a cmake --install --prefix folder are the product's
// file list, added to the packed template (and the copy of it the product
// installs) below --dest.
TEST_F(TolvaPackProduct, AStagingFolderIsTheFileList) {
  ASSERT_TRUE(root_.makeDir("stage"));
  ASSERT_TRUE(root_.makeDir("stage/bin"));
  write("stage/bin/tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod(path("stage/bin/tool").c_str(), 0755), 0);
  write("stage/notes.txt", "n");
  product("<FN Dest=\"[R]\" Alias=\"install.xml\">install.xml</FN>");
  const ToolRun run = runTool({"-o", path("s.run"), "--product", path("product/install.xml"),
                               "--stage", path("stage"), "--dest", "[R]"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
  const std::string inner = unpackProduct(path("s.run"), "s.bin");
  ASSERT_FALSE(inner.empty());
  const std::string listed = records(inner);
  EXPECT_NE(listed.find("bin/tool\ttool\t10\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("notes.txt\tnotes.txt\t1\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("sharedata.txt\tdata.txt\t5\n"), std::string::npos) << listed;
  // Both copies of the template (the one the engine reads and the one the
  // product installs) carry the staged files, with their executable bits.
  const std::string listing = runTool({"--list", inner}).output;
  size_t first = listing.find("install.xml\tinstall.xml\t");
  size_t second = listing.find("install.xml\tinstall.xml\t", first + 1);
  ASSERT_NE(second, std::string::npos) << listing;
  EXPECT_EQ(listing.substr(first, listing.find('\n', first) - first),
            listing.substr(second, listing.find('\n', second) - second));
  EXPECT_EQ(runTool({"-o", path("x.run"), "--product", path("product/install.xml"), "--stage",
                     path("nostage")}).status,
            1);
  EXPECT_EQ(runTool({"-o", path("x.run"), "--stage", path("stage"), "a=" + path("a.txt")}).status, 2);
}

// With zstd the product package is stored plainly inside and compressed
// once with the rest: the uninstaller, a copy of the console front-end,
// then costs next to nothing.
TEST_F(TolvaPackProduct, WithZstdTheUninstallerCopyCostsAlmostNothing) {
  const std::string console = binDir() + "/tolva-console";
  const ToolRun run = runTool({"-o", path("z.run"), "--product", path("product/install.xml"),
                               "--frontend", "installer_console=" + console, "--compress", "zstd:9"});
  if (run.status != 0 && run.output.find("zstd") != std::string::npos)
    GTEST_SKIP() << "this build packs no zstd: " << run.output;
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(runTool({"--verify", path("z.run")}).status, 0);
  EXPECT_EQ(runTool({"--list", path("z.run")}).output.find("stored as they are"), std::string::npos);
  const std::string inner = unpackProduct(path("z.run"), "z.bin");
  ASSERT_FALSE(inner.empty());
  struct stat console_info, launcher_info, package_info;
  ASSERT_EQ(stat(console.c_str(), &console_info), 0);
  ASSERT_EQ(stat((binDir() + "/tolva-launcher").c_str(), &launcher_info), 0);
  ASSERT_EQ(stat(path("z.run").c_str(), &package_info), 0);
  EXPECT_NE(records(inner).find("uninstaller\tapp-uninstall\t" + std::to_string(console_info.st_size)),
            std::string::npos);
  // Both copies together take less room than a little over half of one.
  EXPECT_LT(package_info.st_size - launcher_info.st_size, console_info.st_size * 6 / 10);
}

TEST_F(TolvaPackProduct, SaysWhatTheUninstallCommandLacksAndRefusesMixedForms) {
  const struct {
    const char* fn;
    const char* warning;
  } templates[] = {
      {"<FN Dest=\"[R]/uninstall\">uninstall/app-uninstall</FN>",
       "the FN of the uninstall command [R]/uninstall/app-uninstall has no Executable=\"1\""},
  };
  for (const auto& t : templates) {
    SCOPED_TRACE(t.warning);
    product(t.fn);
    const ToolRun run = runTool({"-o", path("w.run"), "--product", path("product/install.xml")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(t.warning), std::string::npos) << run.output;
  }
  const std::vector<std::string> usage[] = {
      {"-o", path("x.run"), "--frontend", "installer_console=" + path("a.txt"),
       "a=" + path("a.txt")},
      {"-o", path("x.run"), "--product", path("product/install.xml"), "a=" + path("a.txt")},
      {"-o", path("x.run"), "--product", path("product/install.xml"), "--template",
       path("product/install.xml")},
      {"-o", path("x.run"), "--product", path("product/install.xml"), "--frontend", "noequals"},
  };
  for (const auto& args : usage) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(runTool(args).status, 2);
  }
  const ToolRun missing = runTool({"-o", path("x.run"), "--product", path("product/install.xml"),
                                   "--frontend", "installer_console=" + path("gone")});
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find(path("gone")), std::string::npos) << missing.output;
  EXPECT_EQ(entries().count("x.run"), 0u);
  EXPECT_EQ(runTool({"-o", path("y.run"), "--product", path("nope.xml")}).status, 1);
}

}  // namespace

namespace {

// Inputs that compress to almost nothing leave no room for the default
// trailer's skipped head; the package then gets the whole-file trailer, as
// a small one always did.
TEST_F(TolvaPack, LargeInputsThatCompressToAlmostNothingStillGetATrailer) {
  write("zeros", std::string(3u << 20, '\0'));
  for (const char* solid : {"1", "0"}) {
    SCOPED_TRACE(solid);
    const ToolRun run = runTool({"-o", path("z.pkg"), "--solid", solid, "z=" + path("zeros")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("too small for a \"v2sum: \" trailer"), std::string::npos)
        << run.output;
    EXPECT_NE(runTool({"--list", path("z.pkg")}).output.find("trailer: MD5SUM"), std::string::npos);
    EXPECT_EQ(runTool({"--verify", path("z.pkg")}).status, 0);
  }
}

// Peak resident memory of one tolva-pack run, in KiB; -1 when it failed.
long packPeakKib(const std::vector<std::string>& args) {
  const std::string program = binDir() + "/tolva-pack";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// Memory follows the work in flight, not the input: every way of packing
// a 192 MiB product stays well below its size. (What is packed is checked
// by the tests above; one read-back checks the largest block.)
TEST_F(TolvaPack, EveryPackingPathStreamsFromTheInputFiles) {
  struct statvfs fs {};
  ASSERT_EQ(statvfs(root_.path().c_str(), &fs), 0);
  if (static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < (1ull << 30))
    GTEST_SKIP() << "less than 1 GiB free for a 192 MiB input and its package";
  {
    // Noise zlib cannot shrink, written a MiB at a time.
    const std::string piece = noise(1u << 20, 9);
    std::ofstream out(path("big.dat"), std::ios::binary);
    for (int i = 0; i < 192; ++i) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    ASSERT_TRUE(out.good());
  }
  write("t.xml", "<I><FileSet Name=\"s\"><FN Dest=\"[A]\">big.dat</FN>"
                 "<FN Dest=\"[A]\">a.txt</FN></FileSet></I>");
  write("d.xml", "<I><FileSet><FN Alias=\"installer_console\" Dest=\"fe\">a.txt</FN>"
                 "<FN Alias=\"binary\" Dest=\"b\">big.dat</FN></FileSet></I>");
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool verify = false;  // the block compressed as it is read, checked once
  } cases[] = {
      {"template, solid", {"--template", path("t.xml")}},
      {"template, one stream per file", {"--template", path("t.xml"), "--solid", "0"}},
      {"template, one solid block", {"--template", path("t.xml"), "--solid", "1"}, true},
      {"files, a launcher package", {"--launcher", binDir() + "/tolva-launcher", "install.xml=" +
                                     path("d.xml"), "installer_console=" + path("a.txt"),
                                     "binary=" + path("big.dat")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Level 0 still goes through the compressor, in a fraction of the time.
    std::vector<std::string> args = {"-o", path("out.pkg"), "--level", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const long peak = packPeakKib(args);
    ASSERT_GT(peak, 0) << "tolva-pack failed";
    RecordProperty(std::string("peak_rss_kib ") + c.name, static_cast<int>(peak));
#ifndef TOLVA_SANITIZED_BUILD
    EXPECT_LT(peak, 128 * 1024) << "peak resident memory " << peak << " KiB";
#endif
    if (c.verify) {
      EXPECT_EQ(runTool({"--verify", path("out.pkg")}).status, 0);
    }
    std::remove(path("out.pkg").c_str());
  }
}

}  // namespace
