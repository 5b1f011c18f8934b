// The user database files: any bytes as /etc/passwd and /etc/group.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "user_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (uid_t uid : {0u, 1u, 1000u}) (void)FindUserInPasswd(text, uid);
  (void)GroupsOfUser(text, "root", 0);
  (void)GroupsOfUser(text, "a", 7);
  return 0;
}
