// tolva-pack: builds packages (a launcher image or nothing, the payload,
// the integrity trailer), lists them and verifies them.
//
// Exit status: 0 success, 1 the work failed (unreadable input, a limit of
// the format, a damaged package), 2 the command line or the launcher
// description is wrong.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <map>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "launcher_check.h"
#include "md5.h"
#include "pack_signing.h"
#include "package_file.h"
#include "package_internal.h"
#include "payload.h"
#include "payload_stream.h"
#include "payload_writer.h"
#include "package_stream_writer.h"
#include "product_package.h"
#include "record_stream_writer.h"
#include "ptr_array.h"
#include "solid_container.h"
#include "template_inputs.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr char kTemplateAlias[] = "install.xml";
// Payloads of at least this many input bytes are packed from the files as
// they are read, never held in memory.
constexpr uint64_t kStreamFromBytes = uint64_t{1} << 20;
// The engine keeps this many characters of an FN's alias and file name.
constexpr size_t kEngineNameChars = 258;

const char kUsage[] =
    "Usage:\n"
    "  tolva-pack -o OUT [options] ALIAS=FILE...\n"
    "  tolva-pack -o OUT --template FILE [options] [ALIAS=FILE...]\n"
    "  tolva-pack -o OUT --product TEMPLATE [--frontend ALIAS=FILE]... [options]\n"
    "  tolva-pack --list PKG\n"
    "  tolva-pack --verify PKG [--key PUBLIC_KEY]\n"
    "  tolva-pack --keygen [--secret-key FILE] [--key FILE] [--no-password]\n"
    "  tolva-pack --fileset DIR [--dest PREFIX]\n"
    "\n"
    "Builds a package: the payload of the given files, each stored under\n"
    "ALIAS with FILE's last path component as its file name, followed by\n"
    "an integrity trailer. With --launcher, OUT is a copy of the launcher\n"
    "image with the payload appended and its payload offset patched, made\n"
    "executable; without it OUT is a bare payload starting at offset 0.\n"
    "With --launcher, the packed \"install.xml\" is read as the launcher\n"
    "reads it and the package is refused when the launcher could not use\n"
    "it (FN entries without Alias or not packed, no front-end, no\n"
    "\"binary\", aliases given twice, skipped or unsafe entries).\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT     the package to write (replaced atomically; a\n"
    "                       symbolic link is followed to its target)\n"
    "  --launcher IMAGE     launcher image to put in front of the payload\n"
    "  --default-launcher   the launcher image installed with tolva-pack\n"
    "                       (" TOLVA_LAUNCHER_FROM_BIN " from tolva-pack's\n"
    "                       folder, or tolva-launcher beside it in a build)\n"
    "  --template FILE      pack FILE as \"install.xml\" and every FN of its\n"
    "                       FileSet elements (paths relative to FILE's\n"
    "                       folder; alias from Alias, or the FN text with\n"
    "                       every / and \\ removed)\n"
    "  --product TEMPLATE   one step: the product package (as --template\n"
    "                       makes it) inside a launcher package with its\n"
    "                       launcher description written for it; the FN that\n"
    "                       installs the template's UninstallCmd gets the\n"
    "                       console front-end when its file does not exist\n"
    "                       (without such an FN, one is added); with\n"
    "                       --compress zstd the product package is stored\n"
    "                       plainly and compressed once, in large blocks;\n"
    "                       the launcher is --launcher IMAGE or the default\n"
    "  --stage DIR          with --product: the product also installs every\n"
    "                       regular file below DIR (a cmake --install\n"
    "                       --prefix folder), each below --dest PREFIX as\n"
    "                       --fileset lists them\n"
    "  --frontend ALIAS=FILE  with --product: a front-end to pack (repeatable;\n"
    "                       aliases installer_gtk2, installer_x11,\n"
    "                       installer_console); default: the SDK's tolva-gtk\n"
    "                       when installed, then tolva-console\n"
    "  --solid BLOCKS       one solid container cut into BLOCKS blocks\n"
    "                       (1 to 65536; more than 256 need readers of the\n"
    "                       wide kind), or 0 for one zlib stream per file;\n"
    "                       default: one block per 4 MiB of input (8 MiB\n"
    "                       with zstd), at most 256 below 2 GiB of input\n"
    "  --compress CODEC[:LEVEL]\n"
    "                       the solid blocks' codec: gzip (zlib, the default,\n"
    "                       level 0 to 9, default 6) or zstd (level 1 to 22,\n"
    "                       default 19; smaller and faster to unpack, read\n"
    "                       only by launchers and engines that have zstd;\n"
    "                       levels above 15 take some 50 MiB per thread)\n"
    "  --level N            level of the codec (default 6 for gzip, 19 for\n"
    "                       zstd)\n"
    "  --trailer KIND       v2 (\"v2sum: \", default), md5 (\"MD5SUM: \") or\n"
    "                       none; a package too small for v2 gets md5\n"
    "                       unless v2 is asked for\n"
    "  --store ALIAS        write the file packed under ALIAS as it is, in a\n"
    "                       payload without a solid container (implies\n"
    "                       --solid 0), so that readers can use its bytes in\n"
    "                       place; repeatable. With --product the product\n"
    "                       package is stored this way unless --no-store or\n"
    "                       --compress zstd is given: the launcher then hands\n"
    "                       it to the front-end without copying it\n"
    "  --no-store           with --product: compress the product package\n"
    "                       with the front-ends instead\n"
    "  --threads N          compression threads (default: one per CPU);\n"
    "                       the output does not depend on it\n"
    "  --list PKG           print the records of a package\n"
    "  --verify PKG         check the trailer, every record's MD5 and, for a\n"
    "                       launcher package, its launcher description\n"
    "  --sign KEY           sign the package with the minisign secret key file\n"
    "                       KEY: a signature block is appended after the\n"
    "                       trailer and OUT.minisig is written beside OUT\n"
    "                       (minisign -Vm OUT -P PUBLIC_KEY checks it)\n"
    "  --password-file FILE the secret key's password is FILE's first line\n"
    "                       (default: asked on the terminal; an unencrypted\n"
    "                       key needs none)\n"
    "  --key PUBLIC_KEY     with --verify: the package must be signed by this\n"
    "                       key (its base64 text or its .pub file); with\n"
    "                       --keygen: where the public key goes (tolva.pub)\n"
    "  --keygen             make a key pair (minisign's format); the secret\n"
    "                       key (--secret-key, default tolva.key) is\n"
    "                       encrypted with a password unless --no-password\n"
    "  --fileset DIR        print a FileSet element with one FN per regular\n"
    "                       file below DIR (sorted), Dest mirroring the tree\n"
    "                       and Alias the path below DIR, Executable=\"1\" for\n"
    "                       files with an executable bit; paste it into a\n"
    "                       template that lies beside DIR\n"
    "  --dest PREFIX        with --fileset or --stage: put PREFIX in front of\n"
    "                       every Dest\n"
    "  -h, --help           this text\n"
    "  --version            the version of tolva-pack\n"
    "\n"
    "A packed file must stay below 4 GiB; a package without a solid\n"
    "container below 2 GiB. Inputs of 2 GiB or more get the wide solid\n"
    "kind, which older readers refuse. Aliases need fewer than 276 bytes,\n"
    "file names fewer than 300.\n"
    "\n"
    "Exit status: 0 done; 1 the work failed (an input cannot be read, a\n"
    "limit of the format, a damaged package); 2 the command line or the\n"
    "launcher description is wrong.\n";

struct Options {
  std::string output;
  std::string launcher;
  bool default_launcher = false;
  std::string template_file;
  std::string product;
  std::string stage;          // --stage: a folder whose files the product installs
  std::string template_base;  // folder FN paths are relative to (default: the template's)
  std::vector<std::string> frontends;
  // Template inputs read from another file: FN source path -> file.
  std::map<std::string, std::string> substitutes;
  std::string list;
  std::string verify;
  std::optional<int> solid;
  SolidCodec codec = SolidCodec::kZlib;
  std::optional<int> level;
  std::optional<TrailerKind> trailer;
  std::vector<std::string> store;  // --store: aliases written as stored records
  bool no_store = false;
  unsigned threads = 0;
  std::string fileset;
  std::string dest_prefix;
  std::string sign;           // secret key file
  std::string password_file;
  std::string key;            // public key (--verify) or where --keygen puts it
  std::string secret_key;     // where --keygen puts the secret key
  bool keygen = false;
  bool no_password = false;
  std::vector<std::string> pairs;
  bool help = false;
  bool version = false;
};

// Only prints. The caller still has to return the exit status that fits.
void fail(const std::string& message) {
  std::fprintf(stderr, "tolva-pack: %s\n", message.c_str());
}

// Reads errno when called, so build the message before close or any other call that could change
// errno.
std::string systemError(const char* operation, const std::string& path) {
  return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

// Accepts a decimal number that fills the whole text and lies within low and high, both included:
// "12" passes, "12x" and "" do not. *value is left alone on failure.
bool parseInt(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  // strtol reports overflow through errno but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// ---- the installed launcher image ----
// An SDK install puts the image at a fixed place relative to tolva-pack
// (TOLVA_LAUNCHER_FROM_BIN, from the install layout); a build tree keeps
// both programs in one folder. Found from tolva-pack's own path, so the
// pair works wherever the prefix was installed or moved to.
bool findDefaultLauncher(std::string* image, std::string* error) {
  char self[4096];
  // readlink writes no terminating NUL; the byte held back here is where it is put below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    *error = systemError("cannot find its own path through", "/proc/self/exe");
    return false;
  }
  self[n] = '\0';
  std::string dir(self);
  // Keeps the final slash, so "/opt/sdk/bin/tolva-pack" becomes "/opt/sdk/bin/" and the relative
  // names can simply be appended.
  dir.erase(dir.rfind('/') + 1);
  // The order matters when both exist: the installed image is taken before the one beside the
  // program.
  const std::string candidates[] = {dir + TOLVA_LAUNCHER_FROM_BIN, dir + "tolva-launcher"};
  for (const std::string& candidate : candidates) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      *image = candidate;
      return true;
    }
  }
  *error = "no launcher image at " + candidates[0] + " or " + candidates[1] +
           " (give one with --launcher IMAGE)";
  return false;
}

// A program of the SDK's (a front-end), found as the launcher image is:
// in the install layout's libexec folder, or beside tolva-pack in a build.
// Empty when neither exists.
std::string findSdkProgram(const char* name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  for (const std::string& candidate : {dir + TOLVA_LIBEXEC_FROM_BIN + name, dir + name}) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return {};
}

// Parses argv into options; false with a message on stderr for a usage
// error. Both "--name value" and "--name=value" are accepted.
bool parseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      continue;
    }
    if (arg == "--version") {
      options->version = true;
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) options->pairs.push_back(argv[i]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      options->pairs.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    auto take = [&](std::string* into) {
      if (!value) {
        if (i + 1 >= argc) {
          fail("option " + name + " needs a value");
          return false;
        }
        value = argv[++i];
      }
      *into = *value;
      return true;
    };
    std::string text;
    long number = 0;
    if (name == "-o" || name == "--output") {
      if (!take(&options->output)) return false;
    } else if (name == "--launcher") {
      if (!take(&options->launcher)) return false;
    } else if (name == "--default-launcher" && !value) {
      options->default_launcher = true;
    } else if (name == "--template") {
      if (!take(&options->template_file)) return false;
    } else if (name == "--product") {
      if (!take(&options->product)) return false;
    } else if (name == "--stage") {
      if (!take(&options->stage)) return false;
    } else if (name == "--frontend") {
      if (!take(&text)) return false;
      options->frontends.push_back(text);
    } else if (name == "--list") {
      if (!take(&options->list)) return false;
    } else if (name == "--verify") {
      if (!take(&options->verify)) return false;
    } else if (name == "--fileset") {
      if (!take(&options->fileset)) return false;
    } else if (name == "--dest") {
      if (!take(&options->dest_prefix)) return false;
    } else if (name == "--sign") {
      if (!take(&options->sign)) return false;
    } else if (name == "--password-file") {
      if (!take(&options->password_file)) return false;
    } else if (name == "--key") {
      if (!take(&options->key)) return false;
    } else if (name == "--secret-key") {
      if (!take(&options->secret_key)) return false;
    } else if ((name == "--keygen" || name == "--no-password") && !value) {
      (name == "--keygen" ? options->keygen : options->no_password) = true;
    } else if (name == "--store") {
      if (!take(&text)) return false;
      options->store.push_back(text);
    } else if (name == "--no-store" && !value) {
      options->no_store = true;
    } else if (name == "--solid") {
      if (!take(&text)) return false;
      if (!parseInt(text, 0, kMaxWideSolidBlocks, &number)) {
        fail("--solid takes a block count from 0 to 65536, not \"" + text + "\"");
        return false;
      }
      options->solid = static_cast<int>(number);
    } else if (name == "--compress") {
      if (!take(&text)) return false;
      const size_t colon = text.find(':');
      const std::string codec = text.substr(0, colon);
      if (codec == "gzip" || codec == "zlib") {
        options->codec = SolidCodec::kZlib;
      } else if (codec == "zstd") {
        options->codec = SolidCodec::kZstd;
      } else {
        fail("--compress takes gzip or zstd, optionally with :LEVEL, not \"" + text + "\"");
        return false;
      }
      if (colon != std::string::npos) {
        const std::string level = text.substr(colon + 1);
        if (!parseInt(level, 0, 22, &number)) {
          fail("--compress " + codec + ": the level must be a number, not \"" + level + "\"");
          return false;
        }
        options->level = static_cast<int>(number);
      }
    } else if (name == "--level") {
      if (!take(&text)) return false;
      if (!parseInt(text, 0, 22, &number)) {
        fail("--level takes 0 to 9 (gzip) or 1 to 22 (zstd), not \"" + text + "\"");
        return false;
      }
      options->level = static_cast<int>(number);
    } else if (name == "--threads") {
      if (!take(&text)) return false;
      if (!parseInt(text, 1, 1024, &number)) {
        fail("--threads takes 1 to 1024, not \"" + text + "\"");
        return false;
      }
      options->threads = static_cast<unsigned>(number);
    } else if (name == "--trailer") {
      if (!take(&text)) return false;
      if (text == "v2") {
        options->trailer = TrailerKind::kV2;
      } else if (text == "md5") {
        options->trailer = TrailerKind::kMd5;
      } else if (text == "none") {
        options->trailer = TrailerKind::kNone;
      } else {
        fail("--trailer takes v2, md5 or none, not \"" + text + "\"");
        return false;
      }
    } else {
      fail("unknown option " + name + " (see --help)");
      return false;
    }
  }
  return true;
}

// The words complete a sentence of the form "path is ...". Symbolic links have no case of their
// own: the callers either follow them with stat or handle them before calling.
const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// One message form for an input that is missing, whichever option named
// it.
std::string missingInput(const std::string& path) { return "input file not found: " + path; }

// Checks that path is a regular file before opening it (opening a FIFO
// would block, a device could be read without end) and once more on the
// open descriptor. The descriptor, or -1 with *error set.
int openInput(const std::string& path, std::string* error) {
  // stat follows symbolic links, so a link to a regular file is a valid input.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    *error = errno == ENOENT ? missingInput(path) : systemError("cannot access", path);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "not a regular file: " + path + " is " + fileKind(info.st_mode);
    return -1;
  }
  // The path may come to name something else after the stat. O_NONBLOCK keeps the open from
  // waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ENOENT ? missingInput(path) : systemError("cannot open", path);
    return -1;
  }
  // Asks the descriptor and not the path, so the answer holds for the very file that will be read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "not a regular file: " + path;
    ::close(fd);
    return -1;
  }
  return fd;
}

// An empty file gives an empty vector, which is a success; only nullopt means failure, and then
// *error is set.
std::optional<std::vector<unsigned char>> readWholeFile(const std::string& path,
                                                        std::string* error) {
  const int fd = openInput(path, error);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      // A signal interrupted the read before any byte arrived, so the same read is simply
      // repeated.
      if (errno == EINTR) continue;
      *error = systemError("cannot read", path);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    // Checked after each chunk, because the size seen by inputSize may be out of date by now. The
    // buffer passes the limit by less than one chunk before the read is given up.
    if (bytes.size() >= kMaxPackageBytes) {
      *error = path + " reaches 2 GiB; a package must stay below 2 GiB";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

// The size of an input as the file system reports it, so that the 2 GiB
// limit is refused before anything is read.
std::optional<uint64_t> inputSize(const std::string& path, std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    *error = errno == ENOENT ? missingInput(path) : systemError("cannot access", path);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "not a regular file: " + path + " is " + fileKind(info.st_mode);
    return std::nullopt;
  }
  // Only a forecast: the file can still change before it is read.
  return static_cast<uint64_t>(info.st_size);
}

// The record's file name for a path given on the command line: a POSIX
// path, so only "/" separates components ("a\b" is one file name).
std::string lastComponent(const std::string& path) {
  // A path that ends in "/" gives an empty name. FileNameFromPath differs in that it also cuts at
  // a backslash, as FN texts may use either.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part of path: "." when it has none, "/" at the root.
std::string folderOf(const std::string& path) {
  // "a/b/c" gives "a/b", "c" gives "." and "/c" gives "/". The root needs its own case because
  // cutting at position 0 would leave an empty text.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file the package really goes to: a symbolic link is followed to its
// target (so the link stays a link and the target is replaced beside
// itself), and anything that is not a regular file or a new name is
// refused: replacing a device node, a FIFO or a directory by a package is
// never what was meant. False with *error set.
bool resolveOutput(const std::string& path, std::string* final_path, std::string* error) {
  // Each round looks at one name. A link replaces current by its target and goes round again; a
  // regular file or a free name ends the loop and is the answer.
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info;
    // lstat describes the link itself; stat would follow it, and the final name would stay
    // unknown.
    if (::lstat(current.c_str(), &info) != 0) {
      // A dangling link ends here too, so the package is created under the name the link points
      // to. A missing folder also passes and fails later, in TempOutput::Create.
      if (errno != ENOENT) {
        *error = systemError("cannot access the output", current);
        return false;
      }
      break;  // a new file
    }
    if (S_ISLNK(info.st_mode)) {
      // Two links that point at each other would otherwise keep this loop running forever. Forty
      // links are followed; one more is refused.
      if (hops >= 40) {
        *error = "the output " + path + " is a loop of symbolic links";
        return false;
      }
      std::vector<char> target(4097);
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
      if (n < 0) {
        *error = systemError("cannot read the symbolic link", current);
        return false;
      }
      const std::string next(target.data(), static_cast<size_t>(n));
      // A relative target counts from the folder of the link, not from the working folder:
      // "/out/app" pointing to "v2/app.bin" becomes "/out/v2/app.bin".
      current = !next.empty() && next[0] == '/' ? next : folderOf(current) + "/" + next;
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      *error = "refusing to write the package over " + current + ": it is " +
               fileKind(info.st_mode);
      return false;
    }
    break;
  }
  *final_path = current;
  return true;
}

// A progress line on a terminal: rewritten in place, ended by Done.
class Progress {
 public:
  // Decided once at the start. With stderr sent to a file or pipe, Say and Done print nothing, so
  // logs hold no control sequences.
  Progress() : shown_(::isatty(STDERR_FILENO) == 1) {}
  void Say(const std::string& text) {
    if (!shown_) return;
    // Returns to the first column and erases the old line, so a shorter text leaves no remains of
    // a longer one. Without a newline the text needs the flush to appear.
    std::fprintf(stderr, "\r\033[Ktolva-pack: %s", text.c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  // Leaves the cursor on an empty line for whatever is printed next. A second call in a row prints
  // nothing, so the destructor may follow an explicit call.
  void Done() {
    if (shown_ && dirty_) std::fputs("\r\033[K", stderr);
    dirty_ = false;
  }
  ~Progress() { Done(); }

 private:
  bool shown_;
  bool dirty_ = false;
};

// A temporary file beside the package being written. It becomes the
// package only through Commit; otherwise the destructor removes it, so a
// failed run never leaves a half-written package behind.
class TempOutput {
 public:
  TempOutput() = default;
  // A copy would close the same descriptor and remove the same file a second time.
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  // Cleans up only what is still held: a negative fd_ means the descriptor is closed, an empty
  // temp_path_ that there is no file to remove. Commit sets both when it succeeds.
  ~TempOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  }

  bool Create(const std::string& final_path, std::string* error) {
    final_path_ = final_path;
    const std::string dir = folderOf(final_path);
    // The file lies in the folder of the final path because rename cannot cross file systems.
    // "/out/app.bin" gives "/out/.app.bin." and six characters that mkstemp fills in.
    std::string pattern = dir + "/." + lastComponent(final_path) + ".XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = ::mkstemp(buffer.data());
    if (fd_ < 0) {
      *error = systemError("cannot create a temporary file in", dir);
      return false;
    }
    // Set only after success; before that the destructor has no file to remove.
    temp_path_ = buffer.data();
    return true;
  }

  // Only lent: the descriptor still belongs to this object, and Commit or the destructor closes
  // it.
  int Fd() const { return fd_; }

  // write may take fewer bytes than offered, for example 4096 of 10000, so the loop goes on from
  // done until all are written.
  bool Write(const std::vector<unsigned char>& bytes, std::string* error) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        *error = systemError("cannot write", temp_path_);
        return false;
      }
      done += static_cast<size_t>(put);
    }
    return true;
  }

  // Gives the file its mode (reduced by the umask) and moves it over the
  // final path.
  bool Commit(mode_t mode, std::string* error) {
    // umask can be read only by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp makes the file readable and writable by its owner alone, so the mode has to be set:
    // 0777 under a umask of 022 becomes 0755. The fsync comes before the rename so that the final
    // name does not appear ahead of its contents after a crash.
    if (::fchmod(fd_, mode & ~mask) != 0 || ::fsync(fd_) != 0) {
      *error = systemError("cannot finish", temp_path_);
      return false;
    }
    // Forgotten before the close, whatever its result, so that the destructor does not close the
    // same number again.
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a failed write only at close, so this result decides too whether
    // the package may take its final name.
    if (::close(fd) != 0) {
      *error = systemError("cannot finish", temp_path_);
      return false;
    }
    // Replaces an existing file in one step: another process sees either the old package or the
    // whole new one.
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
      *error = systemError("cannot rename the temporary file to", final_path_);
      return false;
    }
    // From here on the destructor must not remove anything. When the rename fails this line is not
    // reached, and the temporary file goes away.
    temp_path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string temp_path_;
  std::string final_path_;
};

// Prints what the launcher-description check found; kExitUsage when the
// launcher could not use the package, kExitOk otherwise.
int reportLauncherCheck(std::string_view description, const std::vector<std::string>& aliases) {
  // Warnings are printed but do not change the status; a single error does. Used by pack before
  // writing and by verify after reading, so both judge a package alike.
  const LauncherCheck check = CheckLauncherDescription(description, aliases);
  for (const std::string& warning : check.warnings)
    std::fprintf(stderr, "tolva-pack: warning: %s\n", warning.c_str());
  for (const std::string& problem : check.errors) fail("launcher description: " + problem);
  return check.errors.empty() ? kExitOk : kExitUsage;
}

// Signs the finished package in out (its block appended) and writes the
// detached signature beside it; both files appear only together.
bool commitSigned(TempOutput* out, const std::string& output, const SigningKey* key, mode_t mode,
                  std::string* error) {
  if (key == nullptr) return out->Commit(mode, error);
  std::string detached;
  TempOutput minisig;
  if (!signPackageFile(out->Fd(), *key, lastComponent(output), &detached, error) ||
      !minisig.Create(output + ".minisig", error) ||
      !minisig.Write(std::vector<unsigned char>(detached.begin(), detached.end()), error))
    return false;
  return out->Commit(mode, error) && minisig.Commit(0644, error);
}

int pack(const Options& options, const SigningKey* key) {
  std::string error;
  SolidFormat format;
  format.codec = options.codec;
  format.level = options.level.value_or(options.codec == SolidCodec::kZstd ? kDefaultZstdLevel
                                                                         : kDefaultZlibLevel);
  if (!CheckSolidFormat(format, &error)) {
    fail(error);
    return kExitUsage;
  }
  if (options.solid && *options.solid == 0 && format.codec != SolidCodec::kZlib) {
    fail("--solid 0 stores every file as its own zlib stream; --compress zstd needs a solid container");
    return kExitUsage;
  }
  if (!options.store.empty() && ((options.solid && *options.solid != 0) ||
                                 format.codec != SolidCodec::kZlib)) {
    fail("--store writes a payload without a solid container; it cannot go with " +
         std::string(format.codec != SolidCodec::kZlib ? "--compress zstd" : "--solid N"));
    return kExitUsage;
  }
  std::string output;
  if (!resolveOutput(options.output, &output, &error)) {
    fail(error);
    return kExitFailed;
  }
  std::vector<PackInput> inputs;
  if (!options.template_file.empty()) {
    const std::optional<uint64_t> size = inputSize(options.template_file, &error);
    if (!size) {
      fail(error);
      return kExitFailed;
    }
    const auto text = readWholeFile(options.template_file, &error);
    if (!text) {
      fail(error);
      return kExitFailed;
    }
    inputs.push_back(PackInput{kTemplateAlias, options.template_file,
                               lastComponent(options.template_file)});
    std::vector<PackInput> listed = TemplateInputs(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
        options.template_base.empty() ? folderOf(options.template_file) : options.template_base);
    for (PackInput& input : listed) {
      const auto substitute = options.substitutes.find(input.path);
      if (substitute != options.substitutes.end()) input.path = substitute->second;
      struct stat info;
      if (!input.executable && ::stat(input.path.c_str(), &info) == 0 &&
          S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0)
        std::fprintf(stderr,
                     "tolva-pack: warning: %s is executable but its FN has no "
                     "Executable=\"1\"; it installs without the executable bit\n",
                     input.path.c_str());
      if (input.alias.size() > kEngineNameChars ||
          input.file_name.size() > kEngineNameChars)
        std::fprintf(stderr,
                     "tolva-pack: warning: the engine keeps only %zu characters "
                     "of the alias and file name of %s\n",
                     kEngineNameChars, input.path.c_str());
    }
    inputs.insert(inputs.end(), listed.begin(), listed.end());
  }
  for (const std::string& pair : options.pairs) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals + 1 == pair.size()) {
      fail("expected ALIAS=FILE, got \"" + pair + "\"");
      return kExitUsage;
    }
    const std::string path = pair.substr(equals + 1);
    inputs.push_back(PackInput{pair.substr(0, equals), path, lastComponent(path)});
  }
  if (inputs.empty()) {
    fail("nothing to pack: give ALIAS=FILE arguments or --template");
    return kExitUsage;
  }
  const std::set<std::string> stored(options.store.begin(), options.store.end());
  for (const std::string& alias : stored) {
    if (std::none_of(inputs.begin(), inputs.end(),
                     [&alias](const PackInput& input) { return input.alias == alias; })) {
      fail("--store " + alias + ": no file is packed under that alias");
      return kExitUsage;
    }
  }

  // Refuse what the format cannot hold before reading any bytes.
  std::optional<std::vector<unsigned char>> image;
  std::vector<uint64_t> sizes;
  sizes.reserve(inputs.size());
  if (!options.launcher.empty()) {
    const std::optional<uint64_t> size = inputSize(options.launcher, &error);
    if (!size) {
      fail(error);
      return kExitFailed;
    }
  }
  for (const PackInput& input : inputs) {
    if (input.alias.size() >= kRecordAliasBytes) {
      fail("alias of " + input.path + " is " + std::to_string(input.alias.size()) +
           " bytes; an alias must be shorter than 276 bytes");
      return kExitFailed;
    }
    if (input.file_name.size() >= kRecordFileNameBytes) {
      fail("file name of " + input.path + " is " +
           std::to_string(input.file_name.size()) +
           " bytes; a file name must be shorter than 300 bytes");
      return kExitFailed;
    }
    const std::optional<uint64_t> size = inputSize(input.path, &error);
    if (!size) {
      fail(error);
      return kExitFailed;
    }
    if (*size > kMaxPackedFileBytes) {
      fail(input.path + " is " + std::to_string(*size) +
           " bytes; a packed file must stay below 4 GiB");
      return kExitFailed;
    }
    sizes.push_back(*size);
  }
  // Stored file by file, each file and the package's own (compressed)
  // bytes must stay below 2 GiB; the writer counts the latter as it goes.
  // A solid stream of any size gets the wide kind.
  const int default_solid = stored.empty() ? 1 : 0;
  const bool solid = options.solid.value_or(default_solid) != 0;
  if (!solid) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (sizes[i] < kMaxPackageBytes) continue;
      fail(inputs[i].path + " is " + std::to_string(sizes[i]) +
           " bytes; stored without a solid container, a packed file must stay below 2 GiB");
      return kExitFailed;
    }
  }

  if (!options.launcher.empty()) {
    image = readWholeFile(options.launcher, &error);
    if (!image) {
      fail(error);
      return kExitFailed;
    }
    // Fail on a bad launcher before the compression work.
    if (!FindExportedOffset(image->data(), image->size(), &error)) {
      fail(options.launcher + ": " + error);
      return kExitFailed;
    }
  }
  if (image) {
    // The description the launcher will read: the last input packed as
    // "install.xml", as the payload lookup finds it.
    std::vector<std::string> aliases;
    const PackInput* description = nullptr;
    for (const PackInput& input : inputs) {
      aliases.push_back(input.alias);
      if (input.alias == kTemplateAlias) description = &input;
    }
    if (description == nullptr) {
      fail("a launcher package needs its launcher description: give install.xml=FILE");
      return kExitUsage;
    }
    const auto text = readWholeFile(description->path, &error);
    if (!text) {
      fail(error);
      return kExitFailed;
    }
    const int status = reportLauncherCheck(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), aliases);
    if (status != kExitOk) return status;
  }
  Progress progress;
  // A payload is written straight from the input files, in memory that
  // does not grow with them. A bare one of a few bytes takes the in-memory
  // way below, which can still choose its trailer by its size.
  uint64_t stream_bytes = kRecordHeaderBytes;
  for (const uint64_t size : sizes) stream_bytes += kRecordHeaderBytes + size;
  const bool small_bare = !image && !options.trailer && stream_bytes < kStreamFromBytes;
  if (!small_bare) {
    std::vector<PackFile> files;
    files.reserve(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
      files.push_back(PackFile{inputs[i].alias, inputs[i].file_name, inputs[i].path, sizes[i],
                               stored.count(inputs[i].alias) != 0});
    const int blocks = options.solid     ? *options.solid
                       : !solid          ? 0
                                         : ChooseSolidBlocks(stream_bytes, format.codec);
    const auto* launcher = image ? &*image : nullptr;
    TrailerKind trailer = options.trailer.value_or(TrailerKind::kV2);
    if (image && trailer == TrailerKind::kNone) {
      std::fprintf(stderr,
                   "tolva-pack: warning: a launcher package without a trailer fails the "
                   "launcher's integrity check; it will refuse to run\n");
    }
    progress.Say("packing " + std::to_string(inputs.size()) + " files into " + output);
    for (int attempt = 0;; ++attempt) {
      TempOutput out;
      const bool written =
          out.Create(output, &error) &&
          (blocks == 0 ? WriteRecordPackage(out.Fd(), launcher, files, format.level, trailer, &error)
                       : WriteSolidPackage(out.Fd(), launcher, files, blocks, format,
                                           options.threads, trailer, &error));
      // Inputs that compress to almost nothing leave no room for the
      // default trailer's skipped head: the whole-file form then.
      if (!written && attempt == 0 && !options.trailer && out.Fd() >= 0 &&
          ::lseek(out.Fd(), 0, SEEK_END) <= static_cast<off_t>(kTrailerV2Skip)) {
        trailer = TrailerKind::kMd5;
        continue;
      }
      progress.Done();
      if (!written || !commitSigned(&out, output, key, image ? 0777 : 0666, &error)) {
        fail(error);
        return kExitFailed;
      }
      if (trailer != options.trailer.value_or(TrailerKind::kV2))
        std::fprintf(stderr,
                     "tolva-pack: note: the package is too small for a \"v2sum: \" "
                     "trailer; writing \"MD5SUM: \"\n");
      return kExitOk;
    }
  }

  PayloadWriter writer(kMaxPackageBytes - (image ? image->size() : 0));
  size_t done = 0;
  for (const PackInput& input : inputs) {
    progress.Say("reading " + std::to_string(++done) + "/" + std::to_string(inputs.size()) +
                 " " + input.path);
    std::optional<std::vector<unsigned char>> bytes = readWholeFile(input.path, &error);
    if (!bytes) {
      progress.Done();
      fail(error);
      return kExitFailed;
    }
    const bool added =
        stored.count(input.alias) != 0
            ? writer.AddStoredFile(input.alias, input.file_name, std::move(*bytes), &error)
            : writer.AddFile(input.alias, input.file_name, std::move(*bytes), &error);
    if (!added) {
      fail(error);
      return kExitFailed;
    }
  }

  const int blocks = options.solid ? *options.solid
                     : !solid      ? 0
                                   : ChooseSolidBlocks(writer.RecordStreamBytes(), format.codec);
  progress.Say("compressing " + std::to_string(writer.RecordStreamBytes()) + " bytes");
  const auto payload = writer.Build(blocks, format, options.threads, &error);
  progress.Say("writing " + output);
  progress.Done();
  if (!payload) {
    fail(error);
    return kExitFailed;
  }
  TrailerKind trailer = options.trailer.value_or(TrailerKind::kV2);
  const uint64_t before_trailer = (image ? image->size() : 0) + payload->size();
  if (!options.trailer && before_trailer <= static_cast<uint64_t>(kTrailerV2Skip)) {
    trailer = TrailerKind::kMd5;
    std::fprintf(stderr,
                 "tolva-pack: note: the package is too small for a \"v2sum: \" "
                 "trailer; writing \"MD5SUM: \"\n");
  }
  if (image && trailer == TrailerKind::kNone) {
    std::fprintf(stderr,
                 "tolva-pack: warning: a launcher package without a trailer fails the "
                 "launcher's integrity check; it will refuse to run\n");
  }
  const auto package =
      AssemblePackage(image ? &*image : nullptr, *payload, trailer, &error);
  if (!package) {
    fail(error);
    return kExitFailed;
  }

  TempOutput out;
  if (!out.Create(output, &error) || !out.Write(*package, &error) ||
      !commitSigned(&out, output, key, image ? 0777 : 0666, &error)) {
    fail(error);
    return kExitFailed;
  }
  return kExitOk;
}

// A package read for --list and --verify, with its payload loaded.
struct LoadedPackage {
  // The whole package; for one of 2 GiB or more (a wide container), its
  // first kLargeHeadBytes, which hold any launcher image and the payload's
  // header and table start, while the archive reads the rest from fd.
  std::vector<unsigned char> bytes;
  uint32_t payload_offset = 0;
  PayloadArchive archive;
  int fd = -1;
  LoadedPackage() = default;
  LoadedPackage(const LoadedPackage&) = delete;
  LoadedPackage& operator=(const LoadedPackage&) = delete;
  ~LoadedPackage() {
    archive.Release();
    if (fd >= 0) ::close(fd);
  }
};

constexpr size_t kLargeHeadBytes = size_t{64} << 20;

// The first bytes of a package too large to hold, read through fd.
bool readHead(int fd, const std::string& path, std::vector<unsigned char>* head,
              std::string* error) {
  head->resize(kLargeHeadBytes);
  size_t done = 0;
  while (done < head->size()) {
    const ssize_t got = ::pread(fd, head->data() + done, head->size() - done,
                                static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = systemError("cannot read", path);
      return false;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  head->resize(done);
  return true;
}

bool loadPackage(const std::string& path, LoadedPackage* loaded) {
  std::string error;
  const std::optional<uint64_t> size = inputSize(path, &error);
  if (!size) {
    fail(error);
    return false;
  }
  const bool large = *size >= kMaxPackageBytes;
  if (large) {
    loaded->fd = openInput(path, &error);
    if (loaded->fd < 0 || !readHead(loaded->fd, path, &loaded->bytes, &error)) {
      fail(error);
      return false;
    }
  } else {
    auto bytes = readWholeFile(path, &error);
    if (!bytes) {
      fail(error);
      return false;
    }
    loaded->bytes = std::move(*bytes);
  }
  const std::optional<uint32_t> offset =
      LocatePayload(loaded->bytes.data(), loaded->bytes.size(), &error);
  if (!offset) {
    fail(path + ": " + error);
    return false;
  }
  loaded->payload_offset = *offset;
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(loaded->fd);
  const int code = large ? loaded->archive.Load(by_descriptor.c_str(), static_cast<int>(*offset))
                         : loaded->archive.LoadMemory(loaded->bytes.data() + *offset,
                                                      loaded->bytes.size() - *offset);
  if (code != 0) {
    fail(path + ": the payload does not load (code " + std::to_string(code) + ": " +
         describePayloadError(code) + ")");
    return false;
  }
  return true;
}

// The trailer marker nearest the end of the last 20000 bytes, as a reader
// finds it; empty when there is none.
std::string trailerMarkerOf(const std::vector<unsigned char>& bytes) {
  // A file shorter than the window is searched as a whole.
  const size_t n = std::min<size_t>(bytes.size(), kTrailerScanWindow);
  const unsigned char* tail = bytes.data() + bytes.size() - n;
  // Runs from the last byte to the first, so the first hit is the marker nearest the end. Testing
  // i before lowering it avoids wrapping below zero, and an empty file skips the loop.
  for (size_t i = n; i-- > 0;) {
    // The length test keeps the comparison inside the buffer: with n = 100, eight bytes fit from
    // position 92 at the latest.
    if (i + 8 <= n && std::memcmp(tail + i, kTrailerMarkerFull, 8) == 0)
      return kTrailerMarkerFull;
    if (i + 7 <= n && std::memcmp(tail + i, kTrailerMarkerV2, 7) == 0)
      return kTrailerMarkerV2;
  }
  return {};
}

// The last 20000 bytes of the file fd (fewer when it is shorter).
std::vector<unsigned char> tailOf(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return {};
  const off_t n = std::min<off_t>(info.st_size, kTrailerScanWindow);
  std::vector<unsigned char> tail(static_cast<size_t>(n));
  if (::pread(fd, tail.data(), tail.size(), info.st_size - n) != n) return {};
  return tail;
}

// Two lowercase digits for each byte, high half first: the byte 0x4f becomes "4f" and sixteen
// bytes give 32 characters.
std::string hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

int solidBlockCount(const LoadedPackage& loaded) {
  // The solid header follows the payload header directly, and its block count lies 16 bytes in,
  // stored little-endian. Meaningful only for a solid archive, so list asks IsSolid first.
  const size_t at = loaded.payload_offset + kPayloadHeaderBytes;
  if (loaded.bytes.size() - at < static_cast<size_t>(kSolidHeaderSize)) return 0;
  return package_internal::loadI32le(loaded.bytes.data() + at + 16);
}

// "zlib" or "zstd", with ", wide" for the 64-bit table.
const char* solidKindName(const LoadedPackage& loaded) {
  const size_t at = loaded.payload_offset + kPayloadHeaderBytes;
  SolidKind kind;
  if (!solidKindOf(loaded.bytes.data() + at, loaded.bytes.size() - at, &kind)) return "unknown";
  if (kind.codec == SolidCodec::kZstd) return kind.wide ? "zstd, wide table" : "zstd";
  return kind.wide ? "zlib, wide table" : "zlib";
}

int list(const std::string& path) {
  LoadedPackage loaded;
  if (!loadPackage(path, &loaded)) return kExitFailed;
  const std::string marker = trailerMarkerOf(loaded.fd >= 0 ? tailOf(loaded.fd) : loaded.bytes);
  std::printf("package: %s\n", path.c_str());
  std::printf("payload offset: %u\n", loaded.payload_offset);
  if (loaded.archive.IsSolid())
    std::printf("solid: yes, %d blocks, %s\n", solidBlockCount(loaded), solidKindName(loaded));
  else
    std::printf("solid: no\n");
  std::printf("trailer: %s\n",
              marker.empty() ? "none" : marker.substr(0, marker.size() - 2).c_str());
  std::string stored;
  for (int i = 0; i < loaded.archive.Count(); ++i) {
    const COMPFILEINFO* info = loaded.archive.Files().At(i);
    if (info->kind == kRecordStored) stored += std::string(stored.empty() ? "" : " ") + info->alias;
  }
  if (!stored.empty()) std::printf("stored as they are: %s\n", stored.c_str());
  std::printf("records: %d\n", loaded.archive.Count());
  std::printf("alias\tfile name\tsize\tmd5\n");
  for (int i = 0; i < loaded.archive.Count(); ++i) {
    const COMPFILEINFO* info = loaded.archive.Files().At(i);
    std::printf("%s\t%s\t%u\t%s\n", info->alias, info->fileName, info->contentSize,
                hex(info->md5, sizeof info->md5).c_str());
  }
  return kExitOk;
}

// Checks every record's size and MD5 in one pass through the payload,
// printing a line for each; false when one fails or the stream breaks.
bool verifyRecordsStreamed(const LoadedPackage& loaded) {
  PayloadStream stream;
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(loaded.fd);
  int rc = stream.Open(by_descriptor.c_str(), static_cast<int>(loaded.payload_offset));
  bool good = true;
  PACKEDFILEHEADER header;
  while (rc == 0) {
    rc = stream.Next(&header);
    if (rc != 1) break;
    rc = 0;
    MD5Context context;
    MD5Init(&context);
    uint64_t size = 0;
    const unsigned char* piece = nullptr;
    size_t piece_size = 0;
    int r;
    while ((r = stream.Read(&piece, &piece_size)) == 1) {
      for (size_t at = 0; at < piece_size;) {
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(piece_size - at, 1u << 30));
        MD5Update(&context, piece + at, take);
        at += take;
      }
      size += piece_size;
    }
    if (r < -1) {
      rc = r;
      break;
    }
    unsigned char actual[16];
    MD5Final(actual, &context);
    if (r == -1) {
      std::printf("%s: FAILED (does not inflate)\n", header.alias);
      good = false;
    } else if (std::memcmp(header.md5, actual, 16) != 0 || size != header.contentSize) {
      std::printf("%s: FAILED (contents do not match the record)\n", header.alias);
      good = false;
    } else {
      std::printf("%s: ok\n", header.alias);
    }
  }
  if (rc < 0) {
    std::printf("payload: FAILED (code %d: %s)\n", rc, describePayloadError(rc));
    good = false;
  }
  return good;
}

int verify(const std::string& path, const SignerKey* key) {
  bool good = true;
  // The trailer check opens the file by name; it gets the descriptor's
  // name, so it reads the regular file just checked and never a FIFO.
  std::string error;
  const int fd = openInput(path, &error);
  if (fd < 0) {
    fail(error);
    return kExitFailed;
  }
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  const bool trailer_ok = verifyFileMD5Checksum(by_descriptor.c_str());
  if (trailer_ok) {
    std::printf("trailer: ok\n");
  } else {
    std::printf("trailer: FAILED (missing or digest mismatch)\n");
    good = false;
  }
  if (!reportPackageSignature(fd, key)) good = false;
  ::close(fd);
  LoadedPackage loaded;
  if (!loadPackage(path, &loaded)) return kExitFailed;
  // A package of 2 GiB or more may hold files no fetch can hand out in
  // one piece: every record is checked as a stream then.
  if (loaded.fd >= 0 && !verifyRecordsStreamed(loaded)) good = false;
  for (int i = 0; loaded.fd < 0 && i < loaded.archive.Count(); ++i) {
    const COMPFILEINFO* info = loaded.archive.Files().At(i);
    int size = 0;
    TUtils::PtrArray<unsigned char> data;
    unsigned char stored[16];
    unsigned char actual[16];
    if (loaded.archive.Fetch(i, size, data, stored) != 0) {
      std::printf("%s: FAILED (does not inflate)\n", info->alias);
      good = false;
      continue;
    }
    CalcMD5Buf(data.get(), size, actual);
    if (std::memcmp(stored, actual, 16) != 0 ||
        static_cast<uint32_t>(size) != info->contentSize) {
      std::printf("%s: FAILED (contents do not match the record)\n", info->alias);
      good = false;
    } else {
      std::printf("%s: ok\n", info->alias);
    }
  }
  std::printf(good ? "package ok\n" : "package DAMAGED\n");
  if (!good) return kExitFailed;
  if (loaded.payload_offset > 0) {
    // A launcher package: check what its launcher will read.
    std::vector<std::string> aliases;
    for (int i = 0; i < loaded.archive.Count(); ++i)
      aliases.push_back(loaded.archive.Files().At(i)->alias);
    int size = 0;
    TUtils::PtrArray<unsigned char> data;
    std::string_view description;
    if (loaded.archive.FetchAlias(kTemplateAlias, size, data, nullptr) == 0)
      description = std::string_view(reinterpret_cast<const char*>(data.get()),
                                     static_cast<size_t>(size));
    const int status = reportLauncherCheck(description, aliases);
    std::printf(status == kExitOk ? "launcher description ok\n"
                                  : "launcher description UNUSABLE\n");
    return status;
  }
  return kExitOk;
}

// Collects the regular files below dir (relative paths, "/" separated);
// false with *error when a folder cannot be read. Symbolic links and
// special files are skipped with a warning: a package holds file contents.
bool collectTree(const std::string& root, const std::string& rel, std::vector<std::string>* files,
                 std::string* error) {
  // rel is empty only for the first call; each deeper call passes the path below root, which is
  // also the form stored in files.
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *error = errno == ENOENT ? missingInput(dir) : systemError("cannot read the folder", dir);
    return false;
  }
  // All names are collected and the folder is closed before going deeper, so the number of open
  // folders does not grow with the depth of the tree.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // has to start at zero.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  // Saved because closedir may change errno, and put back below because systemError reads it from
  // there.
  const int read_errno = errno;
  ::closedir(d);
  if (read_errno != 0) {
    errno = read_errno;
    *error = systemError("cannot read the folder", dir);
    return false;
  }
  // readdir promises no order; sorting makes the output the same from run to run. Files and
  // folders are sorted together, and a folder's contents appear at the place of its name.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat info;
    // lstat leaves links unfollowed, so a link to a parent folder cannot send the recursion in
    // circles.
    if (::lstat((root + "/" + child).c_str(), &info) != 0) {
      *error = systemError("cannot access", root + "/" + child);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      if (!collectTree(root, child, files, error)) return false;
    } else if (S_ISREG(info.st_mode)) {
      files->push_back(child);
    } else {
      std::fprintf(stderr, "tolva-pack: warning: skipping %s/%s: %s\n", root.c_str(),
                   child.c_str(), S_ISLNK(info.st_mode) ? "a symbolic link" : fileKind(info.st_mode));
    }
  }
  return true;
}

// The FileSet element for every regular file below dir_arg (see
// printFileSet); false with *error when the folder cannot be read.
bool fileSetText(const std::string& dir_arg, const std::string& prefix, std::string* text,
                 std::string* error) {
  std::string dir = dir_arg;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) {
    *error = errno == ENOENT ? missingInput(dir) : systemError("cannot access", dir);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = "a file list needs a folder: " + dir + " is " + fileKind(info.st_mode);
    return false;
  }
  std::vector<std::string> files;
  if (!collectTree(dir, "", &files, error)) return false;
  std::string base = prefix;
  while (!base.empty() && base.back() == '/') base.pop_back();
  *text = "<FileSet Name=\"" + XmlEscaped(lastComponent(dir)) + "\">\n";
  for (const std::string& file : files) {
    const std::string folder = file.find('/') == std::string::npos ? "" : folderOf(file);
    std::string dest = base;
    if (!folder.empty()) dest += (dest.empty() ? "" : "/") + folder;
    if (file.size() >= kRecordAliasBytes)
      std::fprintf(stderr, "tolva-pack: warning: %s: an alias must be shorter than 276 bytes\n",
                   file.c_str());
    // The engine gives an installed file the executable bit only when its
    // FN says so; a program packed without it could not run.
    struct stat file_info;
    const bool executable = ::stat((dir + "/" + file).c_str(), &file_info) == 0 &&
                            (file_info.st_mode & 0111) != 0;
    *text += "  <FN Alias=\"" + XmlEscaped(file) + "\" Dest=\"" + XmlEscaped(dest) + "\"" +
             (executable ? " Executable=\"1\"" : "") + ">" + XmlEscaped(dir + "/" + file) +
             "</FN>\n";
  }
  *text += "</FileSet>\n";
  return true;
}

// Prints a FileSet element for every regular file below dir: the FN text
// is the file's path as given (dir + "/" + the path below it), Dest the
// folder below dir (behind prefix), Alias the path below dir, unique by
// construction.
int printFileSet(const std::string& dir, const std::string& prefix) {
  std::string text, error;
  if (!fileSetText(dir, prefix, &text, &error)) {
    fail(error);
    return kExitFailed;
  }
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
}

// A private folder beside the package for the two files a one-step
// package is made of; removed with what it holds.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    for (const std::string& file : files_) ::unlink(file.c_str());
    ::rmdir(path_.c_str());
  }
  bool Create(const std::string& beside, std::string* error) {
    std::string pattern = folderOf(beside) + "/." + lastComponent(beside) + ".parts.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      *error = systemError("cannot create a temporary folder in", folderOf(beside));
      return false;
    }
    path_ = buffer.data();
    return true;
  }
  // A path inside the folder, removed with it.
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// --product: the product package built from its template, then the
// package users run around it, with a launcher description made here.
int packProduct(const Options& options, const SigningKey* key) {
  std::string error;
  std::string output;
  if (!resolveOutput(options.output, &output, &error)) {
    fail(error);
    return kExitFailed;
  }
  std::vector<LauncherFile> front_ends;
  for (const std::string& pair : options.frontends) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size()) {
      fail("--frontend takes ALIAS=FILE, got \"" + pair + "\"");
      return kExitUsage;
    }
    front_ends.push_back(LauncherFile{pair.substr(0, equals), pair.substr(equals + 1)});
  }
  if (front_ends.empty()) {
    for (const SdkFrontEnd& sdk : kSdkFrontEnds) {
      const std::string program = findSdkProgram(sdk.program);
      if (!program.empty()) {
        front_ends.push_back(LauncherFile{sdk.alias, program});
      } else if (sdk.required) {
        fail(std::string("the SDK's front-end ") + sdk.program + " is not installed beside "
             "tolva-pack (give one with --frontend " + sdk.alias + "=FILE)");
        return kExitFailed;
      }
    }
  }
  const auto text = readWholeFile(options.product, &error);
  if (!text) {
    fail(error);
    return kExitFailed;
  }
  Options product = options;
  product.product.clear();
  product.frontends.clear();
  product.launcher.clear();
  product.trailer.reset();
  product.template_file = options.product;
  product.store.clear();
  product.no_store = false;
  // The product package is compressed already: stored as it is in the
  // package around it, it costs no size there, and the launcher hands the
  // front-end its bytes in place instead of writing a copy of them. With
  // zstd it is compressed once, with the front-ends, unless asked.
  bool store_binary =
      !options.no_store &&
      (options.codec == SolidCodec::kZlib ||
       std::find(options.store.begin(), options.store.end(), "binary") != options.store.end());
  if (options.codec == SolidCodec::kZstd && !store_binary) {
    // The product package is stored plainly and compressed once, in the
    // package around it: zstd's window then reaches from the console
    // front-end to its copy, the uninstaller, which costs next to nothing.
    // zlib's 32 KiB window could not reach that far.
    product.codec = SolidCodec::kZlib;
    product.level = 0;
  }

  TempFolder parts;
  if (!parts.Create(output, &error)) {
    fail(error);
    return kExitFailed;
  }
  const LauncherFile* console = &front_ends.front();
  for (const LauncherFile& file : front_ends)
    if (file.alias == "installer_console") console = &file;
  std::string template_text(reinterpret_cast<const char*>(text->data()), text->size());
  std::string added;  // FileSets the packed template gets besides its own
  if (!options.stage.empty()) {
    char real[PATH_MAX];
    if (::realpath(options.stage.c_str(), real) == nullptr) {
      fail(systemError("cannot find the staging folder", options.stage));
      return kExitFailed;
    }
    std::string files;
    if (!fileSetText(real, options.dest_prefix, &files, &error)) {
      fail(error);
      return kExitFailed;
    }
    added += files;
  }

  // The uninstall command the installation registers must be there: its
  // FN gets the console front-end (the uninstaller) unless the product
  // brings a file of its own, and without an FN one is added.
  const UninstallerEntry uninstaller = FindUninstallerEntry(template_text + added);
  if (uninstaller.found && uninstaller.fn_text.empty()) {
    const size_t slash = uninstaller.command.rfind('/');
    if (slash == std::string::npos || slash + 1 == uninstaller.command.size()) {
      std::fprintf(stderr,
                   "tolva-pack: warning: the uninstall command %s names no folder and file; "
                   "the product cannot be uninstalled\n",
                   uninstaller.command.c_str());
    } else {
      const std::string copy = parts.File(uninstaller.command.substr(slash + 1));
      product.substitutes[copy] = console->path;
      added += "<FileSet Name=\"uninstaller\"><FN Dest=\"" +
               XmlEscaped(uninstaller.command.substr(0, slash)) +
               "\" Alias=\"uninstaller_console\" Executable=\"1\">" + XmlEscaped(copy) +
               "</FN></FileSet>\n";
      std::fprintf(stderr, "tolva-pack: note: installing %s as the uninstall command %s\n",
                   console->path.c_str(), uninstaller.command.c_str());
    }
  } else if (uninstaller.found) {
    std::string source = uninstaller.fn_text;
    std::replace(source.begin(), source.end(), '\\', '/');
    if (source.front() != '/') source = folderOf(options.product) + "/" + source;
    struct stat info;
    if (::stat(source.c_str(), &info) != 0) product.substitutes[source] = console->path;
    if (!uninstaller.executable)
      std::fprintf(stderr,
                   "tolva-pack: warning: the FN of the uninstall command %s has no "
                   "Executable=\"1\"; the installed uninstaller could not run\n",
                   uninstaller.command.c_str());
  }
  if (!added.empty()) {
    // The packed template (and the copy of it the product installs, which
    // an uninstall and the next upgrade read) holds the added FileSets.
    const size_t close = template_text.rfind("</");
    if (close == std::string::npos) {
      fail(options.product + ": no closing tag to add the file list before");
      return kExitUsage;
    }
    template_text.insert(close, added);
    const std::string copy = parts.File(lastComponent(options.product));
    TempOutput out;
    if (!out.Create(copy, &error) ||
        !out.Write(std::vector<unsigned char>(template_text.begin(), template_text.end()),
                   &error) ||
        !out.Commit(0644, &error)) {
      fail(error);
      return kExitFailed;
    }
    product.template_file = copy;
    product.template_base = folderOf(options.product);
    product.substitutes[product.template_base + "/" + lastComponent(options.product)] = copy;
  }

  std::string stem = lastComponent(output);
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".run") == 0) stem.resize(stem.size() - 4);
  if (stem.empty() || stem[0] == '.') stem = "product";
  product.output = parts.File(stem + ".bin");
  const int built = pack(product, nullptr);
  if (built != kExitOk) return built;

  const std::string description = parts.File("launcher.xml");
  {
    const std::string xml = LauncherDescription(front_ends, lastComponent(product.output));
    TempOutput out;
    if (!out.Create(description, &error) ||
        !out.Write(std::vector<unsigned char>(xml.begin(), xml.end()), &error) ||
        !out.Commit(0644, &error)) {
      fail(error);
      return kExitFailed;
    }
  }
  Options package = options;
  package.product.clear();
  package.frontends.clear();
  package.pairs = {std::string(kTemplateAlias) + "=" + description};
  for (const LauncherFile& file : front_ends) package.pairs.push_back(file.alias + "=" + file.path);
  package.pairs.push_back("binary=" + product.output);
  package.store.clear();
  package.no_store = false;
  if (store_binary) {
    // A payload without a solid container stays below 2 GiB.
    uint64_t bytes = kPayloadHeaderBytes + (front_ends.size() + 3) * kRecordHeaderBytes + 4096;
    struct stat info;
    for (const std::string& input : {options.launcher, description, product.output})
      if (::stat(input.c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
    for (const LauncherFile& file : front_ends)
      if (::stat(file.path.c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
    if (bytes >= kMaxPackageBytes) {
      std::fprintf(stderr,
                   "tolva-pack: note: the product package is too large to be stored as it is "
                   "(the package would reach 2 GiB); it is compressed with the front-ends, "
                   "and the launcher copies it out before the installation\n");
      store_binary = false;
    }
  }
  if (store_binary) {
    package.store = options.store;
    if (std::find(package.store.begin(), package.store.end(), "binary") == package.store.end())
      package.store.push_back("binary");
    package.solid = 0;
    if (package.codec != SolidCodec::kZlib) package.level.reset();
    package.codec = SolidCodec::kZlib;
  } else if (options.codec == SolidCodec::kZstd && !options.solid) {
    // Blocks are compressed apart: the console and its copy in the product
    // package share one when the blocks are large.
    uint64_t bytes = 0;
    struct stat info;
    for (const LauncherFile& file : front_ends)
      if (::stat(file.path.c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
    if (::stat(product.output.c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
    constexpr uint64_t kSharedBlockBytes = 24u << 20;
    package.solid = static_cast<int>(
        std::min<uint64_t>(kMaxSolidBlocks, std::max<uint64_t>(1, bytes / kSharedBlockBytes)));
  }
  return pack(package, key);
}

}  // namespace

int main(int argc, char** argv) {
  // Block buffers are mapped and unmapped on their own, so that freed ones
  // leave no resident heap behind (see WriteSolidPackage's window).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  Options options;
  if (!parseArguments(argc, argv, &options)) return kExitUsage;
  if (options.help || argc == 1) {
    std::fputs(kUsage, options.help ? stdout : stderr);
    return options.help ? kExitOk : kExitUsage;
  }
  if (options.version) {
    std::printf("tolva-pack %s\n", TOLVA_VERSION);
    return kExitOk;
  }
  if (options.default_launcher) {
    if (!options.launcher.empty()) {
      fail("give either --launcher IMAGE or --default-launcher");
      return kExitUsage;
    }
    std::string error;
    if (!findDefaultLauncher(&options.launcher, &error)) {
      fail(error);
      return kExitFailed;
    }
  }
  if (!options.product.empty() && (!options.template_file.empty() || !options.pairs.empty())) {
    fail("--product makes the whole package: give no --template or ALIAS=FILE with it");
    return kExitUsage;
  }
  if (!options.frontends.empty() && options.product.empty()) {
    fail("--frontend goes with --product (see --help)");
    return kExitUsage;
  }
  if (!options.product.empty() && options.launcher.empty()) {
    std::string error;
    if (!findDefaultLauncher(&options.launcher, &error)) {
      fail(error);
      return kExitFailed;
    }
  }
  if (options.no_store && options.product.empty()) {
    fail("--no-store goes with --product (see --help)");
    return kExitUsage;
  }
  if (!options.stage.empty() && options.product.empty()) {
    fail("--stage goes with --product (see --help)");
    return kExitUsage;
  }
  if (!options.dest_prefix.empty() && options.fileset.empty() && options.stage.empty()) {
    fail("--dest goes with --fileset or --stage (see --help)");
    return kExitUsage;
  }
  if (options.keygen) {
    if (options.list.empty() && options.verify.empty() && options.fileset.empty() &&
        options.output.empty() && options.pairs.empty() && options.sign.empty())
      return generateKeyFiles(options.secret_key.empty() ? "tolva.key" : options.secret_key,
                              options.key.empty() ? "tolva.pub" : options.key,
                              options.password_file, options.no_password);
    fail("--keygen goes alone, with --secret-key, --key, --password-file or --no-password");
    return kExitUsage;
  }
  if (!options.sign.empty() && options.output.empty()) {
    fail("--sign goes with -o OUT");
    return kExitUsage;
  }
  if (!options.secret_key.empty() || options.no_password ||
      (!options.key.empty() && options.verify.empty()) ||
      (!options.password_file.empty() && options.sign.empty())) {
    fail("--secret-key and --no-password go with --keygen, --key with --verify or --keygen, "
         "--password-file with --sign or --keygen (see --help)");
    return kExitUsage;
  }
  const int modes = !options.list.empty() + !options.verify.empty() + !options.fileset.empty() +
                    (!options.output.empty() || !options.template_file.empty() ||
                     !options.pairs.empty() || !options.product.empty());
  if (modes != 1) {
    fail("give exactly one of -o OUT, --list PKG, --verify PKG or --fileset DIR (see --help)");
    return kExitUsage;
  }
  if (options.list.empty() && options.verify.empty() && options.fileset.empty() &&
      options.output.empty()) {
    fail("no output: give -o OUT");
    return kExitUsage;
  }
  try {
    if (!options.fileset.empty()) return printFileSet(options.fileset, options.dest_prefix);
    if (!options.list.empty()) return list(options.list);
    if (!options.verify.empty()) {
      SignerKey key;
      std::string error;
      if (!options.key.empty() && !loadPublicKeyArgument(options.key, &key, &error)) {
        fail(error);
        return kExitUsage;
      }
      return verify(options.verify, options.key.empty() ? nullptr : &key);
    }
    // The password is asked before the packing work, not after it.
    SigningKey signing_key;
    if (!options.sign.empty()) {
      std::string error;
      if (!loadSigningKeyFile(options.sign, options.password_file, &signing_key, &error)) {
        fail(error);
        return kExitFailed;
      }
    }
    const SigningKey* key = options.sign.empty() ? nullptr : &signing_key;
    if (!options.product.empty()) return packProduct(options, key);
    return pack(options, key);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
    return kExitFailed;
  }
}
