// hello: the sample product that the example packages install. It greets,
// lists the greetings file the installation extended, and has a self-test
// that the installation runs once after copying.
#include <cstdio>
#include <cstring>
#include <fstream>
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
    std::ifstream in(root + "/share/hello/greetings.txt");
    if (!in) {
      std::fprintf(stderr, "hello: cannot read %s/share/hello/greetings.txt\n", root.c_str());
      return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != '#') std::printf("%s\n", line.c_str());
    }
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0) {
    std::ofstream log(root + "/var/self-test.log");
    log << "hello " << HELLO_VERSION << ": self-test passed\n";
    if (!log) {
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
