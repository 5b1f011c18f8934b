// Helpers shared by the engine object's source files.
#ifndef TOLVA_ENGINE_INTERNAL_H
#define TOLVA_ENGINE_INTERNAL_H

#include "pxml.h"

namespace engine_internal {

// The text of a node, or null for no node or a node without text.
const char* nodeText(const PXML& doc, int node);

}  // namespace engine_internal

#endif  // TOLVA_ENGINE_INTERNAL_H
