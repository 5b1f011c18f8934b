// Placeholder definitions for engine members whose real code lives in other
// folders and is still being written, so that the engine links at every
// step. Each block is removed as a whole when its real definitions land.
#include <cstdio>

#include "Installer.h"

