// Fuzz harness: rewriting the environment block of a shell start-up file
// from arbitrary bytes. Any input must give a result, and rewriting that
// result again must change nothing (the block is found again, every
// variable line in its place).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "SystemPaths.h"
#include "vars_journal.h"

namespace {

VarInfo record(int action, const char* name, const char* value) {
  VarInfo r;
  r.action = action;
  r.name = name;
  r.value = value;
  return r;
}

// A journal whose start-up files lie in a folder that does not exist, so
// that constructing it touches nothing on the machine.
VarsJournal& journal() {
  static VarsJournal* j = [] {
    // The folder stays empty; it goes when the harness exits.
    static char dir[] = "/tmp/tolva_fuzz_XXXXXX";
    const char* made = mkdtemp(dir);
    if (made != nullptr) atexit([] { rmdir(dir); });
    SystemPaths::Current().SetSysroot(std::string(made != nullptr ? made : dir) + "/absent");
    auto* created = new VarsJournal();
    created->add_variable(record(1, "PATH", "/opt/x/bin"), nullptr, 0);
    created->add_variable(record(2, "LD_LIBRARY_PATH", "\"/opt/x/lib\""), nullptr, 0);
    created->add_variable(record(3, "A", "a\"b`c`$HOME"), nullptr, 0);
    created->uninstall_variable("ADDVAR OLD");
    created->add_variable(record(1, "GONE", "1"), nullptr, 0);
    created->uninstall_variable("ADDVAR GONE");
    return created;
  }();
  return *j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (ScriptType type : {SCRIPT_SH, SCRIPT_CSH}) {
    const char* prefix = type == SCRIPT_SH ? "export " : "setenv ";
    const std::string once = journal().RewriteContent(input, prefix, type);
    if (journal().RewriteContent(once, prefix, type) != once) abort();
  }
  return 0;
}
