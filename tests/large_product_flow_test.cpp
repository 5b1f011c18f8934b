// A product larger than the memory the whole flow may use: the package
// run (launcher, tolva-console, engine) under an address-space limit far
// below the product's size must still install every byte, because the
// payload is inflated a few blocks at a time and never held whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_flow_support.h"

namespace {

using console_flow::runWith;

const std::string kBin = TOLVA_BIN_DIR;

// The product's size is the product of the next three constants and must stay well above
// kLimitBytes, or the test proves nothing; an assertion before each run checks the ratio.
constexpr int kFiles = 40;
constexpr size_t kChunk = 1u << 20;
constexpr size_t kChunksPerFile = 15;  // 40 x 15 MiB = 600 MiB
constexpr size_t kLimitBytes = size_t(160) << 20;

// Chunk c of file f: text that compresses well, stamped so that no two
// chunks of the product are alike.
std::string chunk(int f, size_t c) {
  // The 1 MiB of text is generated once, on the first call; later calls copy it and only change
  // the stamps.
  static const std::string base = [] {
    std::string s;
    s.reserve(kChunk);
    uint32_t seed = 12345;
    while (s.size() < kChunk) {
      // Unsigned arithmetic wraps, so the fixed seed gives the same text on every call and run.
      // That lets the check regenerate the expected bytes instead of keeping a second copy of the
      // product.
      seed = seed * 1664525u + 1013904223u;
      s += "line " + std::to_string(seed % 100000) + " of the large product's data\n";
    }
    // The last line usually overshoots the chunk size, so the text is cut to exactly kChunk bytes.
    s.resize(kChunk);
    return s;
  }();
  std::string out = base;
  char stamp[32];
  // For f = 3 and c = 7 the stamp is "<03:0007>" and n is 9, which leaves out the terminating
  // zero, so none is copied into the text.
  const int n = std::snprintf(stamp, sizeof stamp, "<%02d:%04zu>", f, c);
  // Stamps land at 0, 4096, 8192 and so on, 256 in a full chunk. A block written at the wrong
  // place or into the wrong file therefore differs from what is expected there, and the bound
  // keeps the last stamp inside the chunk.
  for (size_t at = 0; at + static_cast<size_t>(n) <= out.size(); at += 4096)
    std::memcpy(&out[at], stamp, static_cast<size_t>(n));
  return out;
}

// Compares a file with freshly generated chunks, holding about one chunk of it at a time. A
// missing file, a short one and a differing byte each end in false.
bool sameAsGenerated(const std::string& path, int f) {
  std::ifstream in(path, std::ios::binary);
  std::string got(kChunk, '\0');
  for (size_t c = 0; c < kChunksPerFile; ++c) {
    if (!in.read(&got[0], static_cast<std::streamsize>(kChunk)) || got != chunk(f, c)) return false;
  }
  // Reading exactly the last byte does not set the end-of-file state, so peek has to look one byte
  // further; a file with extra bytes at its end fails here.
  return in.peek() == std::char_traits<char>::eof();
}

void writeText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is on file before a
  // program is started to read it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class LargeProductFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/large_product_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so root_ can take the path only afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(LargeProductFlow, InstallsAProductLargerThanTheMemoryLimit) {
#if TOLVA_SANITIZED_BUILD
  GTEST_SKIP() << "sanitized programs reserve far more address space than the limit";
#endif
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";

  // The product: 600 MiB in 40 files, and its template.
  const std::string product = root_ + "/product";
  std::filesystem::create_directories(product + "/data");
  std::string fileset;
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = "part" + std::to_string(f) + ".dat";
    std::ofstream out(product + "/data/" + name, std::ios::binary);
    for (size_t c = 0; c < kChunksPerFile; ++c) out << chunk(f, c);
    ASSERT_TRUE(out.good());
    // The file name is relative to the template's folder. File 7 becomes alias "p7", packed from
    // data/part7.dat and installed into [STDROOT]/data.
    fileset += "  <FN Alias=\"p" + std::to_string(f) + "\" Dest=\"[STDROOT]/data\">data/" + name +
               "</FN>\n";
  }
  // STDROOT is built from SYSROOT, which is why the installed files are looked for below stage +
  // "/opt/large".
  writeText(product + "/install.xml",
            "<QuarnGroupInstallation>\n"
            " <ProductDesc><Fullname>Large</Fullname><MajorVersion>1</MajorVersion>\n"
            "  <MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion></ProductDesc>\n"
            " <InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError>\n"
            "  <UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>\n"
            " <Installation>\n"
            "  <Uninstall><InstallLogFile>[STDROOT]/install.log</InstallLogFile>\n"
            "   <InstallBackupFile>[STDROOT]/backup.dat</InstallBackupFile>\n"
            "   <UninstallCmd>[STDROOT]/uninstall</UninstallCmd>\n"
            "   <UninstallXmlFile>[STDROOT]/install.xml</UninstallXmlFile></Uninstall>\n"
            "  <DefValues>\n"
            "   <Value Name=\"SYSROOT\" DataType=\"value\" UseOld=\"1\"></Value>\n"
            "   <Value Name=\"STDROOT\" DataType=\"value\">$SYSROOT/opt/large</Value>\n"
            "   <Value Name=\"INSTALL_ERROR\" DataType=\"value\">0</Value>\n"
            "  </DefValues>\n"
            " </Installation>\n"
            " <FileSet Name=\"Large\">\n" +
                fileset +
                " </FileSet>\n"
                " <Dialogs>\n"
                "  <CopyProgress Special=\"AutoNext\"/>\n"
                "  <Finish Special=\"Finish\" Condition=\"[INSTALL_ERROR]==0\"/>\n"
                "  <BadFinish Special=\"BadFinish;Finish\" Condition=\"[INSTALL_ERROR]==1\"/>\n"
                " </Dialogs>\n"
                "</QuarnGroupInstallation>\n");

  // The product package inside the package users run.
  const std::string pkg = root_ + "/pkg";
  std::filesystem::create_directories(pkg);
  auto packed = runWith({kBin + "/tolva-pack", "-o", pkg + "/large.bin", "--template",
                         product + "/install.xml"},
                        "");
  ASSERT_EQ(0, packed.status) << packed.out << packed.err;
  std::filesystem::remove_all(product + "/data");  // only the package is needed from here
  // launcher.xml names tolva-console and large.bin without a folder, so both have to lie beside
  // it.
  std::filesystem::copy_file(kBin + "/tolva-console", pkg + "/tolva-console");
  writeText(pkg + "/launcher.xml",
            "<QuarnGroupInstallation><FileSet>\n"
            " <FN Alias=\"installer_console\" Dest=\"install_files/console\" "
            "Executable=\"1\">tolva-console</FN>\n"
            " <FN Alias=\"binary\" Dest=\"install_files/binary\">large.bin</FN>\n"
            "</FileSet></QuarnGroupInstallation>\n");
  // Handed over in place (the product package stored as it is) and
  // copied out first (compressed with the front-end).
  const std::vector<std::string> ways[] = {{"--store", "binary"}, {"--level", "0"}};
  std::vector<std::string> runs;
  for (const auto& way : ways) {
    // The size is read before the new element is added, which gives large0.run and large1.run.
    runs.push_back(root_ + "/large" + std::to_string(runs.size()) + ".run");
    std::vector<std::string> args = {kBin + "/tolva-pack", "-o", runs.back(), "--launcher",
                                     kBin + "/tolva-launcher", "--template", pkg + "/launcher.xml"};
    args.insert(args.end(), way.begin(), way.end());
    auto outer = runWith(args, "");
    ASSERT_EQ(0, outer.status) << outer.out << outer.err;
  }
  std::filesystem::remove_all(pkg);

  for (const std::string& run : runs) {
    SCOPED_TRACE(run);
    // The whole flow under the limit.
    const std::string stage = root_ + "/stage";
    const std::string dl = root_ + "/dl";
    // Both folders start empty for each package, so files from the first run cannot make the
    // second one pass.
    std::filesystem::remove_all(stage);
    std::filesystem::remove_all(dl);
    std::filesystem::create_directories(stage);
    std::filesystem::create_directories(dl);
    // 629,145,600 bytes against 3 x 167,772,160 = 503,316,480: changing the constants so that the
    // product nearly fits the limit stops the test here.
    ASSERT_GT(kFiles * kChunksPerFile * kChunk, 3 * kLimitBytes);
    // prlimit sets the limit and then becomes the package; child processes inherit it, so it holds
    // for each process separately and not for their sum. The packing above ran without it.
    auto installed = runWith({prlimit, "--as=" + std::to_string(kLimitBytes), run, "-quiet", "-auto",
                              "-sysroot=" + stage},
                             "", {}, dl, true);
    ASSERT_EQ(0, installed.status) << installed.out.substr(0, 4000) << installed.err;

    const std::string data = stage + "/opt/large/data";
    for (int f = 0; f < kFiles; ++f) {
      // A non-fatal check, so one bad file does not hide the state of the others; the message
      // carries its number.
      EXPECT_TRUE(sameAsGenerated(data + "/part" + std::to_string(f) + ".dat", f)) << f;
    }
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      (void)e;
      ++entries;
    }
    // The loop above finds only missing or wrong files; the count also catches an extra entry left
    // in the folder.
    EXPECT_EQ(static_cast<size_t>(kFiles), entries);
    struct stat st {};
    EXPECT_EQ(0, stat((stage + "/opt/large/install.log").c_str(), &st));
  }
}

}  // namespace
