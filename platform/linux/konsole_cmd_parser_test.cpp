/*
 * Checks how the parser splits a command line into commands and words, and how it reports text it
 * cannot split. Most texts sit in a table of expected result codes and words, and each one gets a
 * fresh parser so that no state carries over. The other tests reuse one parser for several texts,
 * ask for indexes out of range and push a very long line through it.
 */
#include "KonsoleCmdParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::vector<std::string>>;

// Copies the words out, so commands are compared by text and not by pointer. It also reads the
// slot after the last word, which must exist and be null as in an argv array.
Commands Collect(const KonsoleCmdParser& p) {
  Commands out;
  for (int c = 0; c < p.CommandCount(); ++c) {
    std::vector<std::string> words;
    char* const* argv = p.Words(c);
    for (int w = 0; w < p.WordCount(c); ++w) words.push_back(argv[w]);
    EXPECT_EQ(nullptr, argv[p.WordCount(c)]) << "vector not null-terminated";
    out.push_back(words);
  }
  return out;
}

struct Case {
  const char* text;
  int result;
  Commands commands;
};

TEST(KonsoleCmdParser, SplitsQuotesEscapesAndCommands) {
  // Separators before the first word make no command, but one after a word opens the next: " ;
  // ;a;" gives {a} and an empty command.
  const Case cases[] = {
      {"", 0, {}},
      {"   \t ", 0, {}},
      {";;", 0, {}},
      {"\"\"", 0, {}},
      {"\"/opt/my app/run\" -x 'a b'", 0, {{"/opt/my app/run", "-x", "a b"}}},
      {"-a 'x y' z", 0, {{"-a", "x y", "z"}}},
      {"  lead   trail  ", 0, {{"lead", "trail"}}},
      {"a\\ b c", 0, {{"a b", "c"}}},
      {"\"a \\\" b\"", 0, {{"a \" b"}}},
      {"\"C:\\\\dir\"", 0, {{"C:\\dir"}}},
      {"\\'x\\'", 0, {{"'x'"}}},
      {"\\n", 0, {{"n"}}},
      {"\"it's\" 'say \"hi\"'", 0, {{"it's", "say \"hi\""}}},
      {"--name=\"a b\"c", 0, {{"--name=a bc"}}},
      {"a '' b", 0, {{"a", "", "b"}}},
      {"a;b c", 0, {{"a"}, {"b", "c"}}},
      {"a ; ; b", 0, {{"a"}, {}, {"b"}}},
      {" ; ;a;", 0, {{"a"}, {}}},
      {"'a;b' \"c;d\" e\\;f", 0, {{"a;b", "c;d", "e;f"}}},
      {"x \"unbalanced", 1, {}},
      {"x 'unbalanced", 2, {}},
      {"trailing\\", 4, {}},
      {"\"open\\", 5, {}},
      {"'open\\", 6, {}},
      {"'a\\'b'", 0, {{"a'b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KonsoleCmdParser p;
    EXPECT_EQ(c.result, p.parse(c.text));
    EXPECT_EQ(c.result, p.Result());
    EXPECT_EQ(c.commands, Collect(p));
  }
}

TEST(KonsoleCmdParser, ReparseReplacesAndBadIndexesAreSafe) {
  KonsoleCmdParser p;
  EXPECT_EQ(0, p.parse(nullptr));
  EXPECT_EQ(0, p.CommandCount());
  ASSERT_EQ(0, p.parse("one two; three"));
  ASSERT_EQ(2, p.CommandCount());
  EXPECT_EQ(1, p.parse("\"broken"));
  EXPECT_EQ(0, p.CommandCount());
  EXPECT_EQ(nullptr, p.Words(0));
  EXPECT_EQ(nullptr, p.Words(-1));
  EXPECT_EQ(0, p.WordCount(7));
}

TEST(KonsoleCmdParser, TenThousandWords) {
  std::string text;
  // Index 9999 is odd, so the text ends with a space, which must not add an empty word.
  for (int i = 0; i < 10000; ++i) text += "w" + std::to_string(i) + (i % 2 ? " " : "\t");
  KonsoleCmdParser p;
  ASSERT_EQ(0, p.parse(text.c_str()));
  ASSERT_EQ(1, p.CommandCount());
  ASSERT_EQ(10000, p.WordCount(0));
  EXPECT_STREQ("w0", p.Words(0)[0]);
  EXPECT_STREQ("w9999", p.Words(0)[9999]);
  EXPECT_EQ(nullptr, p.Words(0)[10000]);
}

}  // namespace
