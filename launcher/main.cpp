// Entry point of every package. The launcher image also advertises the
// package features it reads; packaging and inspection tools look for these
// texts in the image, so they are kept even though nothing reads them here.
#include "launcher.h"

namespace {

__attribute__((used)) const char* const kLauncherCapabilities[] = {
    "SupportsSolidZlib",
    "SupportsSignedInstallers",
};

}  // namespace

int main(int argc, char** argv) { return runLauncher(argc, argv); }
