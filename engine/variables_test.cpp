// The variable store: built-ins, environment names, SetVarExt rules,
// assignments, both expansion syntaxes and dependent recalculation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "LinuxInstaller.h"
#include "tutils_string.h"
#include "engine_test_support.h"

namespace {

// Checks the variable store through a real LinuxInstaller: lookups, stored records, both expansion
// syntaxes and the recalculation a set triggers. The fixture gives every test its own empty
// engine, so record indexes start at 0 and can be asserted directly. Its console receives log
// lines only after a test attaches it with SetLogConsole. The later tests build their own engines:
// one holds recalculation off by a flag, one compares the engine with a plain pairwise model on
// random templates, and one marks enough variables to make a table of pairs impractical.
class VariablesTest : public ::testing::Test {
 protected:
  std::string get(const char* name) {
    // GetVar leaves the buffer alone when a plain name is unknown, so this marker keeps a missing
    // variable from passing for an empty one.
    char buf[1024] = "<untouched>";
    engine_.GetVar(name, buf, sizeof(buf));
    return buf;
  }
  LinuxInstaller engine_{0, false, nullptr, nullptr};
  engine_test::LinesConsole console_;
};

TEST_F(VariablesTest, BuiltinsAndEnvironmentAreReadOnly) {
  char buf[64];
  EXPECT_EQ(-2, engine_.GetVar("gui_install", buf, sizeof(buf)));
  EXPECT_STREQ("0", buf);
  EXPECT_EQ(-2, engine_.GetVar("WX_PORT", buf, sizeof(buf)));
  EXPECT_STREQ("linux_console", buf);
  EXPECT_EQ(-2, engine_.GetVar("Installer_Dir", buf, sizeof(buf)));
  EXPECT_EQ('/', buf[std::strlen(buf) - 1]);
  // SetVarExt looks the name up first and turns the built-in answer -2 into -1 before storing
  // anything.
  EXPECT_EQ(-1, engine_.SetVar("GUI_INSTALL", "1"));
  EXPECT_EQ(-1, engine_.SetVar("wx_port", "x"));

  setenv("TOLVA_ENGINE_TEST_ENV", "envvalue", 1);
  EXPECT_EQ(-2, engine_.GetVar("$TOLVA_ENGINE_TEST_ENV", buf, sizeof(buf)));
  EXPECT_STREQ("envvalue", buf);
  // This refusal depends on the environment name being defined. While it is unset the lookup gives
  // -1, and SetVarExt would create a record instead.
  EXPECT_EQ(-1, engine_.SetVar("$TOLVA_ENGINE_TEST_ENV", "x"));
  unsetenv("TOLVA_ENGINE_TEST_ENV");
  engine_.SetLogConsole(&console_);
  // The junk proves that a failed "$" lookup empties the buffer, which a failed plain lookup does
  // not do.
  tutils_strcpy_n(buf, "junk", sizeof(buf));
  EXPECT_EQ(-1, engine_.GetVar("$TOLVA_ENGINE_TEST_ENV", buf, sizeof(buf)));
  EXPECT_STREQ("", buf);
  ASSERT_EQ(1u, console_.lines.size());
  EXPECT_EQ("WARNING: Environment variable \"TOLVA_ENGINE_TEST_ENV\" is not defined!",
            console_.lines[0]);

  EXPECT_EQ(-1, engine_.GetVar(nullptr, buf, sizeof(buf)));
  EXPECT_EQ(-1, engine_.GetVar("", buf, sizeof(buf)));
  EXPECT_EQ(-1, engine_.GetVar("NOPE", buf, sizeof(buf)));
}

TEST_F(VariablesTest, SetVarExtCreatesUpdatesAndNormalisesSlashes) {
  EXPECT_EQ(0, engine_.SetVarExt("A", nullptr, "$B", true, "/opt//x"));
  EXPECT_EQ("/opt/x", get("A"));  // a new variable starts at its default
  char buf[64];
  // The 0 is the record index of A, not a success code; P, created second, answers 1 below.
  EXPECT_EQ(0, engine_.GetVarDefaultValue("A", buf, sizeof(buf)));
  EXPECT_STREQ("/opt/x", buf);
  EXPECT_EQ(-1, engine_.GetVarDefaultValue("missing", buf, sizeof(buf)));
  EXPECT_EQ(-1, engine_.GetVarDefaultValue("A", nullptr, 0));

  // The stored text is a\/b//c: a mixed run of separators collapses to one slash just as a double
  // slash does.
  EXPECT_EQ(0, engine_.SetVar("P", "a\\/b//c"));
  EXPECT_EQ("a/b/c", get("P"));
  // With no buffer GetVar still reports the index, which is how ResetVar finds its record.
  EXPECT_EQ(1, engine_.GetVar("P", nullptr, 0));

  // The null value passed on here means "leave as is" for an existing record, so only the default
  // changes.
  EXPECT_EQ(0, engine_.SetVarDefaultValue("P", "dflt"));
  EXPECT_EQ("a/b/c", get("P"));
  EXPECT_EQ(1, engine_.GetVarDefaultValue("P", buf, sizeof(buf)));
  EXPECT_STREQ("dflt", buf);

  std::string long_value(800, 'v');
  EXPECT_EQ(0, engine_.SetVar("LONG", long_value.c_str()));
  // The helper reads through a 1024-byte buffer, so the cut to 519 characters happened when the
  // value was stored.
  EXPECT_EQ(519u, get("LONG").size());
  std::string long_name(1500, 'n');
  EXPECT_EQ(0, engine_.SetVar(long_name.c_str(), "1"));
  EXPECT_EQ(1023u, std::strlen(engine_.Variables().Last().name));

  EXPECT_EQ(0, engine_.SetVar("A", "plain"));
  EXPECT_FALSE(engine_.Variables()[0].recalculate);  // a plain set clears the mark
  EXPECT_EQ(-1, engine_.SetVarExt(nullptr, "x", nullptr, false, nullptr));
  EXPECT_EQ(-1, engine_.SetVarExt("", "x", nullptr, false, nullptr));
}

// Names the lookup by name never reaches ("$..." always reads the
// environment; over-long names are cut when stored) gain a new record at
// every set; the default value then comes from the first of them.
TEST_F(VariablesTest, DuplicateRecordsGiveTheFirstDefaultValue) {
  // The name has to be unset, or both sets below would be refused as read-only and no record would
  // appear.
  unsetenv("TOLVA_ENGINE_TEST_UNSET");
  EXPECT_EQ(0, engine_.SetVarDefaultValue("$TOLVA_ENGINE_TEST_UNSET", "first"));
  EXPECT_EQ(0, engine_.SetVarDefaultValue("$TOLVA_ENGINE_TEST_UNSET", "second"));
  std::string long_name(1100, 'L');
  EXPECT_EQ(0, engine_.SetVarDefaultValue(long_name.c_str(), "one"));
  EXPECT_EQ(0, engine_.SetVarDefaultValue(long_name.c_str(), "two"));
  ASSERT_EQ(4, engine_.Variables().Count());
  char buf[32];
  // GetVarDefaultValue goes straight to the name index and never to the environment, so it finds
  // the "$" records. The index names record 1, and the scan from the front then settles on record
  // 0.
  EXPECT_EQ(0, engine_.GetVarDefaultValue("$TOLVA_ENGINE_TEST_UNSET", buf, sizeof(buf)));
  EXPECT_STREQ("first", buf);
  std::string stored(1023, 'L');
  EXPECT_EQ(2, engine_.GetVarDefaultValue(stored.c_str(), buf, sizeof(buf)));
  EXPECT_STREQ("one", buf);
  EXPECT_EQ(3, engine_.GetVar(stored.c_str(), buf, sizeof(buf)));  // the last record
  EXPECT_STREQ("two", buf);
  // The index holds the name cut to 1023 characters, so the full 1100 match nothing.
  EXPECT_EQ(-1, engine_.GetVarDefaultValue(long_name.c_str(), buf, sizeof(buf)));
}

TEST_F(VariablesTest, AssignmentForm) {
  // The value runs from the first quote to the last, which keeps the quote inside "it's fine". In
  // the SINGLE case one quote is both opener and closer, and in the case after it the last "]"
  // stands before the first "[", so both give -2.
  struct Case {
    const char* text;
    int result;
    const char* name;
    const char* value;
  } cases[] = {
      {"[CUSTOMIZE]='1'", 0, "CUSTOMIZE", "1"},
      {"[MSG]='it's fine'", 0, "MSG", "it's fine"},
      {"[X]=''", 0, "X", ""},
      {"[SINGLE]='", -2, nullptr, nullptr},
      {"]bad[='1'", -2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.result, engine_.SetVar(c.text));
    if (c.name != nullptr) {
      EXPECT_EQ(c.value, get(c.name));
    }
  }
  EXPECT_EQ(-2, engine_.SetVar(static_cast<const char*>(nullptr)));
}

TEST_F(VariablesTest, ExpandStringTable) {
  engine_.SetVar("STDROOT", "/opt/x");
  // A variable that exists but is empty expands to nothing without a warning; only an unknown name
  // is put back in brackets and logged.
  engine_.SetVar("E", "");
  setenv("TOLVA_ENGINE_TEST_HOME", "/home/u", 1);
  // Size 8 leaves room for seven characters. "/opt/x" takes six, so one slash of the remaining
  // text fits. For the undefined name, "[" and "UNDEFI" fill all seven and the closing bracket is
  // dropped, yet the warning is still logged. An unclosed "[OPEN" takes the rest of the text as
  // its name and gains a "]".
  struct Case {
    const char* text;
    int size;
    const char* expected;
    int warnings;
  } cases[] = {
      {"[STDROOT]/bin", 64, "/opt/x/bin", 0},
      {"a[E]b", 64, "ab", 0},
      {"[UNDEF]/x", 64, "[UNDEF]/x", 1},
      {"x[]y", 64, "x[]y", 1},
      {"pre[OPEN", 64, "pre[OPEN]", 1},
      {"a]b[STDROOT]]", 64, "a]b/opt/x]", 0},
      {"[$TOLVA_ENGINE_TEST_HOME]/.rc", 64, "/home/u/.rc", 0},
      {"[gui_install]", 64, "0", 0},
      {"[STDROOT]/long/path", 8, "/opt/x/", 0},
      {"abcdefghij", 8, "abcdefg", 0},
      {"[UNDEFINED_NAME]", 8, "[UNDEFI", 1},
      {"", 8, "", 0},
  };
  engine_.SetLogConsole(&console_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    console_.lines.clear();
    char buf[64];
    std::memset(buf, 'Z', sizeof(buf));
    // Cut output and unknown names still return 0; only a null buffer gives -1.
    EXPECT_EQ(0, engine_.ExpandString(c.text, buf, c.size));
    EXPECT_STREQ(c.expected, buf);
    EXPECT_EQ(c.warnings, static_cast<int>(console_.lines.size()));
    // Bytes past the stated size must keep their fill, which shows that the limit holds even when
    // the text is cut.
    for (int i = c.size; i < 64; ++i) ASSERT_EQ('Z', buf[i]);
  }
  console_.lines.clear();
  char buf[64];
  engine_.ExpandString("[UNDEF]", buf, sizeof(buf));
  EXPECT_EQ("WARNING: Variable [UNDEF] is not initialized in the expression: \"[UNDEF]\"",
            console_.lines.at(0));
  EXPECT_EQ(-1, engine_.ExpandString("x", nullptr, 10));
  EXPECT_EQ(0, engine_.ExpandString(nullptr, buf, sizeof(buf)));
  EXPECT_STREQ("", buf);
  unsetenv("TOLVA_ENGINE_TEST_HOME");
}

TEST_F(VariablesTest, ExpandVariablesTable) {
  engine_.SetVar("ROOT", "/opt");
  engine_.SetVar("N_1", "v");
  // Unlike ExpandString, this syntax is all or nothing. "$ROOT" yields four characters plus the
  // terminator, so size 5 succeeds and size 4 returns 0. A lone "$" has an empty name, which no
  // lookup accepts, and the dot in "$N_1.$ROOT" ends the first name.
  struct Case {
    const char* expression;
    int size;
    int result;
    const char* expected;
  } cases[] = {
      {"$ROOT/bin", 64, 1, "/opt/bin"},
      {"$N_1.$ROOT", 64, 1, "v./opt"},
      {"$WX_PORT", 64, 1, "linux_console"},
      {"$", 64, 0, nullptr},
      {"x $MISSING", 64, 0, nullptr},
      {"$ROOT", 5, 1, "/opt"},
      {"$ROOT", 4, 0, nullptr},
      {"abcd", 4, 0, nullptr},
      {"abc", 4, 1, "abc"},
      {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    char buf[64];
    EXPECT_EQ(c.result, engine_.expandVariables(c.expression, buf, c.size));
    // A failed expansion returns before writing the terminator, so the buffer must not be read as
    // a string.
    if (c.expected != nullptr) {
      EXPECT_STREQ(c.expected, buf);
    }
  }
}

TEST_F(VariablesTest, RecalculationOrderAndRules) {
  // Created so that the dependant comes last: the single pass must still
  // compute B before A.
  engine_.SetVar("C", "c0");
  engine_.SetVarExt("B", "", "$C-b", true, nullptr);
  engine_.SetVarExt("A", "", "$B-a", true, nullptr);
  engine_.SetVarExt("SELF", "", "$C-self", true, nullptr);
  engine_.SetVarExt("BROKEN", "keep", "$NOPE", true, nullptr);
  EXPECT_EQ("", get("A"));  // creation recomputes nothing

  // Marked records are listed newest first: BROKEN, SELF, A, B. A names B, so the two swap, and B
  // becomes "c1-b" before A reads it.
  engine_.SetVar("C", "c1");
  EXPECT_EQ("c1-b", get("B"));
  EXPECT_EQ("c1-b-a", get("A"));
  EXPECT_EQ("c1-self", get("SELF"));
  // An expression that fails to expand leaves the old value in place.
  EXPECT_EQ("keep", get("BROKEN"));

  // The changed variable itself is never recomputed, even when marked.
  engine_.SetVarExt("SELF", "mine", nullptr, true, nullptr);
  EXPECT_EQ("mine", get("SELF"));

  // A plain SetVar drops the mark: later changes leave the value alone.
  engine_.SetVar("B", "fixed");
  engine_.SetVar("C", "c2");
  EXPECT_EQ("fixed", get("B"));
  // A kept its own mark, so it follows B's fixed value.
  EXPECT_EQ("fixed-a", get("A"));

  // The plain set passed a null expression, which leaves the stored "$C-b" untouched, so B can be
  // computed again.
  EXPECT_EQ(0, engine_.ResetVar("B", true));
  EXPECT_EQ("c2-b", get("B"));
  EXPECT_EQ("fixed-a", get("A"));  // ResetVar recomputes only its variable
  EXPECT_EQ(-1, engine_.ResetVar("NOPE", true));
  EXPECT_EQ(-1, engine_.ResetVar("GUI_INSTALL", true));
  // The result reports only that the record exists; the failed expansion shows up just as an
  // unchanged value.
  EXPECT_EQ(0, engine_.ResetVar("BROKEN", false));
  EXPECT_EQ("keep", get("BROKEN"));
}

}  // namespace

namespace {

class DefaultsPhaseEngine : public LinuxInstaller {
 public:
  DefaultsPhaseEngine() : LinuxInstaller(0, false, nullptr, nullptr) {}
  // recalcVariables returns at once while this flag is nonzero, though values are still stored.
  void setDefaultsFlag(int on) { defaultsFlag = on; }
};

TEST(VariablesDefaults, NoRecalculationWhileDefaultsAreRead) {
  DefaultsPhaseEngine engine;
  engine.SetVar("C", "c0");
  engine.SetVarExt("B", "old", "$C", true, nullptr);
  engine.setDefaultsFlag(1);
  engine.SetVar("C", "c1");
  char buf[32];
  engine.GetVar("B", buf, sizeof(buf));
  EXPECT_STREQ("old", buf);
  // Clearing the flag does not catch up on missed work. B stays "old" until the next set of C, and
  // so never holds "c1".
  engine.setDefaultsFlag(0);
  engine.SetVar("C", "c2");
  engine.GetVar("B", buf, sizeof(buf));
  EXPECT_STREQ("c2", buf);
}

// The recalculation pass as first written: a k x k matrix of "names the
// other" tests and one pass of pairwise swaps over it, then each value
// expanded in that order. The engine must give exactly these values
// without the matrix.
struct ModelVar {
  std::string name, value, expression;
  bool recalculate;
};

// Mirrors expandVariables for plain names only: built-in and "$" environment names are not
// modelled, so the templates must not use them. On false, out may hold a partial result that the
// caller has to drop.
bool modelExpand(const std::string& expression, const std::map<std::string, std::string>& values,
                 std::string* out) {
  const size_t kSize = 520;
  out->clear();
  for (size_t p = 0; p < expression.size();) {
    if (expression[p] != '$') {
      // Keeps one byte for the engine's terminator, so a result has at most 519 characters.
      if (out->size() + 1 >= kSize) return false;
      out->push_back(expression[p++]);
      continue;
    }
    size_t start = ++p;
    while (p < expression.size() && (std::isalnum(static_cast<unsigned char>(expression[p])) ||
                                     expression[p] == '_'))
      ++p;
    auto it = values.find(expression.substr(start, p - start));
    if (it == values.end()) return false;
    if (out->size() + it->second.size() >= kSize) return false;
    *out += it->second;
  }
  return true;
}

void modelRecalculate(std::vector<ModelVar>& vars, int changed) {
  std::vector<int> list;
  for (int i = static_cast<int>(vars.size()) - 1; i >= 0; --i)
    if (vars[i].recalculate && i != changed) list.push_back(i);
  const size_t k = list.size();
  std::vector<std::vector<bool>> depends(k, std::vector<bool>(k, false));
  // The test is a plain substring search, so "$AB" counts as naming both A and AB. The engine has
  // to reproduce these extra dependencies, because they can change the order.
  for (size_t r = 0; r < k; ++r)
    for (size_t c = 0; c < k; ++c)
      depends[r][c] = r != c && vars[list[r]].expression.find("$" + vars[list[c]].name) !=
                                    std::string::npos;
  std::vector<size_t> order(k);
  for (size_t i = 0; i < k; ++i) order[i] = i;
  // After a swap the inner loop carries on with the record now at i, from the next j. Each pair of
  // positions is visited once, so circular references end too.
  for (size_t i = 0; i + 1 < k; ++i)
    for (size_t j = i + 1; j < k; ++j)
      if (depends[order[i]][order[j]]) std::swap(order[i], order[j]);
  for (size_t i = 0; i < k; ++i) {
    // Rebuilt for every record, so an expression sees the values computed just before it in the
    // same pass.
    std::map<std::string, std::string> values;
    for (const ModelVar& v : vars) values[v.name] = v.value;
    std::string out;
    ModelVar& v = vars[list[order[i]]];
    if (modelExpand(v.expression, values, &out)) v.value = out;
  }
}

TEST(VariablesRecalculation, SameValuesAsThePairwisePassOnRandomTemplates) {
  // Names that are prefixes of each other ("A", "AB", "ABC"), a name only
  // referenced, never created ("GONE"), and self references.
  const std::vector<std::string> pool = {"A",   "AB",  "ABC", "B", "B_2",
                                         "C",   "CX",  "D",   "E", "GONE"};
  // The fixed seed repeats the same rounds on each run, so a failing round number can be looked
  // into again.
  std::mt19937 random(20261218);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> names(pool.begin(), pool.end() - 1);
    std::shuffle(names.begin(), names.end(), random);
    // Gives 2 to 9 variables, which never exceeds the nine names left once "GONE" is taken out.
    const int n = 2 + static_cast<int>(random() % 8);
    std::vector<ModelVar> model = {{"ROOT", "r0", "", false}};
    for (int i = 0; i < n; ++i) {
      std::string expression;
      const int refs = static_cast<int>(random() % 4);
      for (int r = 0; r < refs; ++r) {
        // One pick beyond the pool stands for "$ROOT". The "-" added after each reference ends the
        // name, so neighbouring references cannot run together.
        const size_t pick = random() % (pool.size() + 1);
        expression += (pick == pool.size() ? std::string("$ROOT") : "$" + pool[pick]) + "-";
      }
      model.push_back({names[i], "v" + std::to_string(i), expression, random() % 5 != 0});
    }
    LinuxInstaller engine(0, false, nullptr, nullptr);
    // Created in model order, so indexes agree on both sides and ROOT is record 0, the one passed
    // as changed below. Creating records recomputes nothing, so both start from equal values.
    for (const ModelVar& v : model)
      engine.SetVarExt(v.name.c_str(), v.value.c_str(), v.expression.c_str(), v.recalculate,
                       nullptr);
    model[0].value = "r1";
    modelRecalculate(model, 0);
    engine.SetVar("ROOT", "r1");
    for (const ModelVar& v : model) {
      char buf[520];
      engine.GetVar(v.name.c_str(), buf, sizeof(buf));
      EXPECT_EQ(v.value, buf) << v.name << " = " << v.expression;
    }
  }
}

TEST(VariablesRecalculation, ManyMarkedVariablesNeedNoPairTable) {
  // Forty thousand marked variables would need a 1.6 GB table of pairs.
  const int kCount = 40000;
  LinuxInstaller engine(0, false, nullptr, nullptr);
  engine.SetVar("ROOT", "/opt");
  for (int i = 0; i < kCount; ++i) {
    std::string name = "D" + std::to_string(i);
    engine.SetVarExt(name.c_str(), "", ("$ROOT/" + name).c_str(), true, nullptr);
  }
  // As the newest record LAST is listed first, yet it needs D0, the oldest marked one, so the
  // swaps must carry it to the very end. "$D39999" also counts as naming D3, D39, D399 and D3999,
  // which it passes on the way.
  engine.SetVarExt("LAST", "", "$D0+$D39999", true, nullptr);
  // This single set recomputes all 40001 marked records.
  engine.SetVar("ROOT", "/srv");
  char buf[520];
  engine.GetVar("D12345", buf, sizeof(buf));
  EXPECT_STREQ("/srv/D12345", buf);
  engine.GetVar("LAST", buf, sizeof(buf));
  EXPECT_STREQ("/srv/D0+/srv/D39999", buf);
}

}  // namespace
