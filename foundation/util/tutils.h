// The whole utility library in one include.
#ifndef TOLVA_TUTILS_H
#define TOLVA_TUTILS_H

#include "char_string.h"
#include "errors.h"
#include "file_utils.h"
#include "find_data.h"
#include "hash_map.h"
#include "path_utils.h"
#include "plist.h"
#include "process_utils.h"
#include "ptr_array.h"
#include "string_utils.h"
#include "table.h"
#include "tutils_string.h"

#endif  // TOLVA_TUTILS_H
