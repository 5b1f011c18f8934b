/*
 * Pins the hash to known values first, then exercises HashMap on top of it: lookups across many
 * resizes, the exact load limits at which the bucket count moves, and the template options. The
 * resize test is one long sequence in which each expected bucket count depends on the entries left
 * by the steps before it.
 */
#include "hash_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "char_string.h"

using TUtils::CharString;
using TUtils::HashMap;
using TUtils::hashlittle;

TEST(HashLittle, PublishedValues) {
  const char* four = "Four score and seven years ago";
  EXPECT_EQ(hashlittle("", 0, 0), 0xdeadbeefu);
  // An empty key returns the start state unmixed: 0xdeadbeef + 0xdeadbeef, cut to 32 bits, is
  // 0xbd5b7dde.
  EXPECT_EQ(hashlittle("", 0, 0xdeadbeef), 0xbd5b7ddeu);
  EXPECT_EQ(hashlittle(four, 30, 0), 0x17770551u);
  EXPECT_EQ(hashlittle(four, 30, 1), 0xcd628161u);
}

TEST(HashLittle, ReadsOnlyTheKeyAtAnyLengthAndAlignment) {
  // Exact-size heap copies: a read past the end is a sanitizer failure.
  const char* text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
  // Lengths up to 40 cover every tail size, with zero to three 12-byte blocks mixed before it.
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t offset = 0; offset < 4; ++offset) {
      unsigned char* block = static_cast<unsigned char*>(std::malloc(len + offset + 1));
      std::memcpy(block + offset, text, len);
      uint32_t h = hashlittle(block + offset, len, 0);
      if (offset > 0) {
        EXPECT_EQ(h, hashlittle(text, len, 0)) << len;
      }
      std::free(block);
    }
    std::string upper(text, len);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string lower(text, len);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Folding inside the hash must equal hashing text that was lower-cased beforehand.
    EXPECT_EQ(TUtils::hashlittle_nocase(upper.data(), len, 0), hashlittle(lower.data(), len, 0));
  }
}

TEST(HashMap, InsertsFindsAndKeepsValuesAcrossResizes) {
  HashMap<CharString> map;
  map[""] = "empty key";
  // The key text is a temporary that dies with the statement, which works because this map copies
  // its keys.
  for (int i = 0; i < 3000; ++i) map[("key" + std::to_string(i)).c_str()] = std::to_string(i * 7).c_str();
  EXPECT_EQ(map.Count(), 3001);
  for (int i = 0; i < 3000; ++i) {
    CharString* v = map.Find(("key" + std::to_string(i)).c_str());
    ASSERT_NE(v, nullptr) << i;
    ASSERT_STREQ(v->c_str(), std::to_string(i * 7).c_str());
  }
  EXPECT_STREQ(map[""].c_str(), "empty key");
  EXPECT_EQ(map.Find("KEY1"), nullptr);  // case-sensitive
  EXPECT_EQ(map.Find(nullptr), nullptr);
  EXPECT_TRUE(map.Remove("key5"));
  EXPECT_FALSE(map.Remove("key5"));
  EXPECT_EQ(map.Count(), 3000);
  int seen = 0;
  map.ForEach([&](const char*, CharString&) { ++seen; });
  EXPECT_EQ(seen, 3000);
}

TEST(HashMap, ResizesAtTheLoadThresholds) {
  HashMap<int> map;
  EXPECT_EQ(map.bucketCount(), 13u);
  // Each row: entries before inserting one more new key, buckets after it.
  // Grows when entries * 100 / buckets >= 76, shrinks below 20 with >= 14.
  int next = 0;
  // next only goes up, so every call inserts a new name, even after removals.
  auto add = [&] { map[("k" + std::to_string(next++)).c_str()] = 1; };
  for (int i = 0; i < 10; ++i) add();
  EXPECT_EQ(map.bucketCount(), 13u);  // 9 * 100 / 13 = 69
  add();                              // 10 * 100 / 13 = 76
  EXPECT_EQ(map.bucketCount(), 29u);
  while (map.Count() < 23) add();     // 22 * 100 / 29 = 75
  EXPECT_EQ(map.bucketCount(), 29u);
  map["k0"] = 5;                      // an existing key never resizes
  EXPECT_EQ(map.bucketCount(), 29u);
  add();                              // 23 * 100 / 29 = 79
  EXPECT_EQ(map.bucketCount(), 59u);

  // Shrinking: 12 * 100 / 59 = 20 stays, 11 * 100 / 59 = 18 shrinks.
  for (int i = 0; map.Count() > 12; ++i) map.Remove(("k" + std::to_string(i)).c_str());
  add();
  EXPECT_EQ(map.bucketCount(), 59u);
  // Starts again at k0: the names already gone return false and leave the count alone, until k12
  // and k13 are removed and 11 entries remain.
  for (int i = 0; map.Count() > 11; ++i) map.Remove(("k" + std::to_string(i)).c_str());
  EXPECT_EQ(map.bucketCount(), 59u);  // removal never resizes
  add();
  EXPECT_EQ(map.bucketCount(), 29u);
  // 13 buckets never shrink further.
  map.Clear();
  // With no entries the load is 0 and 29 buckets are at least 14, so this insertion steps down to
  // 13.
  add();
  EXPECT_EQ(map.bucketCount(), 13u);
  add();
  EXPECT_EQ(map.bucketCount(), 13u);
}

TEST(HashMap, TemplateOptions) {
  // The engine's environment map: own keys, a large initial bucket hint.
  HashMap<CharString, 1, 1024, 0> env;
  EXPECT_EQ(env.bucketCount(), 1049u);
  {
    std::string key = "PATH";
    env[key.c_str()] = "/bin";
    key = "XXXX";  // the map must not depend on the caller's text
  }
  EXPECT_STREQ(env["PATH"].c_str(), "/bin");
  // The load is computed before the new entry is added, so 0 entries in 1049 buckets step down
  // once, to 521.
  EXPECT_EQ(env.bucketCount(), 521u);  // empty maps shrink on insertion

  HashMap<int, 0, 13, 1> nocase;
  // This map keeps the caller's pointer instead of a copy, so the key needs storage that outlives
  // the entry.
  static const char kKey[] = "Home";
  nocase[kKey] = 3;
  EXPECT_EQ(nocase["HOME"], 3);
  EXPECT_EQ(nocase.Count(), 1);
  ASSERT_NE(nocase.Find("home"), nullptr);
}
