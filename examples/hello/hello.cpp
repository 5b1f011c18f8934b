// hello: the sample product that the example packages install. It greets,
// lists the greetings file the installation extended, and has a self-test
// that the installation runs once after copying.
// It uses C stdio rather than iostreams: those bring the C++ library's
// locale machinery along, several times the size of the program itself.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#ifndef HELLO_VERSION
#define HELLO_VERSION "0"
#endif

namespace {

// The product's root: the directory above the one holding the program.
std::string productRoot(const char* argv0) {
  char self[4096];
  ssize_t n = -1;
  n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  path.resize(slash);
  slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = productRoot(argv[0]);
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("Usage: hello [--version | --greetings | --self-test]\n"
                "Prints a greeting. See hello(1).\n");
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("hello %s\n", HELLO_VERSION);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--greetings") == 0) {
    std::FILE* in = std::fopen((root + "/share/hello/greetings.txt").c_str(), "r");
    if (in == nullptr) {
      std::fprintf(stderr, "hello: cannot read %s/share/hello/greetings.txt\n", root.c_str());
      return 1;
    }
    std::string line;
    for (int c = std::fgetc(in);; c = std::fgetc(in)) {
      if (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      if (!line.empty() && line[0] != '#') std::printf("%s\n", line.c_str());
      line.clear();
      if (c == EOF) break;
    }
    std::fclose(in);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0) {
    std::FILE* log = std::fopen((root + "/var/self-test.log").c_str(), "w");
    bool written = log != nullptr &&
                   std::fprintf(log, "hello %s: self-test passed\n", HELLO_VERSION) > 0;
    if (log != nullptr && std::fclose(log) != 0) written = false;
    if (!written) {
      std::fprintf(stderr, "hello: cannot write %s/var/self-test.log\n", root.c_str());
      return 1;
    }
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "hello: unknown option %s (try --help)\n", argv[1]);
    return 2;
  }
  std::printf("Hello, world! (hello %s)\n", HELLO_VERSION);
  return 0;
}
