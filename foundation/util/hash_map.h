// TUtils::HashMap: a text-keyed map with separate chaining, used for the
// invoking user's environment and other name lookups. The bucket index is
// the lookup3 little-endian hash (hashlittle, initial value 0) of the key's
// bytes modulo the bucket count; bucket counts come from a fixed prime list.
#ifndef TOLVA_HASH_MAP_H
#define TOLVA_HASH_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace TUtils {

// Bob Jenkins' lookup3 hashlittle over length bytes of key. Reads the key
// byte by byte, so it never touches memory past key + length.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval);
// The same hash over the ASCII-lower-cased bytes (for case-blind maps).
uint32_t hashlittle_nocase(const void* key, size_t length, uint32_t initval);

// The bucket counts a map moves between.
extern const unsigned int kHashMapPrimes[];
extern const int kHashMapPrimeCount;
// Index of the smallest listed prime >= hint (the first one for small
// hints, the last one for huge hints).
int hashMapPrimeIndexFor(long long hint);

// V: the value type (default-constructible; a new key gets V()).
// kCopyKeys: 1 = the map keeps its own copy of every key; 0 = it keeps the
//   caller's pointer, which must then outlive the entry.
// kInitialBuckets: the map starts with the smallest listed prime that is at
//   least this hint (13 for hints up to 13). The resize rule below still
//   applies from the first insertion on.
// kIgnoreCase: 0 = keys compare byte for byte; 1 = ASCII letters compare
//   without regard to case (and hash alike).
//
// Resize rule, applied only when a new key is inserted and before it is:
// to the next prime when entries * 100 / buckets >= 76, to the previous
// prime when that is below 20 and there are at least 14 buckets.
template <class V, int kCopyKeys = 1, int kInitialBuckets = 13, int kIgnoreCase = 0>
class HashMap {
 public:
  HashMap() : prime_index_(hashMapPrimeIndexFor(kInitialBuckets)) {}
  ~HashMap() { Clear(); delete[] buckets_; }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  // The value of key, inserting key with V() when it is new. key must not
  // be null; "" is a valid key. The reference stays valid until the entry
  // is removed (entries never move, resizing relinks them).
  V& operator[](const char* key) {
    size_t len = std::strlen(key);
    uint32_t h = hash(key, len);
    if (buckets_ != nullptr) {
      if (Node* n = findNode(key, len, h)) return n->value;
    }
    maybeResize();
    Node* n = new Node(key, len, h);
    unsigned int b = h % bucketCount();
    n->next = buckets_[b];
    buckets_[b] = n;
    ++count_;
    return n->value;
  }

  // Null when key is absent (or null).
  V* Find(const char* key) {
    if (key == nullptr || buckets_ == nullptr) return nullptr;
    size_t len = std::strlen(key);
    Node* n = findNode(key, len, hash(key, len));
    return n != nullptr ? &n->value : nullptr;
  }
  const V* Find(const char* key) const { return const_cast<HashMap*>(this)->Find(key); }
  bool Contains(const char* key) const { return Find(key) != nullptr; }

  // Removes key; false when it was absent. Never resizes.
  bool Remove(const char* key) {
    if (key == nullptr || buckets_ == nullptr) return false;
    size_t len = std::strlen(key);
    uint32_t h = hash(key, len);
    Node** link = &buckets_[h % bucketCount()];
    for (; *link != nullptr; link = &(*link)->next) {
      Node* n = *link;
      if (n->hash == h && n->len == len && equal(n->key, key, len)) {
        *link = n->next;
        delete n;
        --count_;
        return true;
      }
    }
    return false;
  }

  // Removes every entry; the bucket count stays.
  void Clear() {
    if (buckets_ == nullptr) return;
    for (unsigned int b = 0; b < bucketCount(); ++b) {
      Node* n = buckets_[b];
      while (n != nullptr) {
        Node* next = n->next;
        delete n;
        n = next;
      }
      buckets_[b] = nullptr;
    }
    count_ = 0;
  }

  int Count() const { return count_; }
  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  unsigned int bucketCount() const { return kHashMapPrimes[prime_index_]; }

  // Calls f(key, value) for every entry, in bucket order. f must not
  // insert or remove entries.
  template <class F>
  void ForEach(F f) {
    if (buckets_ == nullptr) return;
    for (unsigned int b = 0; b < bucketCount(); ++b)
      for (Node* n = buckets_[b]; n != nullptr; n = n->next) f(static_cast<const char*>(n->key), n->value);
  }
  template <class F>
  void ForEach(F f) const {
    if (buckets_ == nullptr) return;
    for (unsigned int b = 0; b < bucketCount(); ++b)
      for (const Node* n = buckets_[b]; n != nullptr; n = n->next)
        f(static_cast<const char*>(n->key), static_cast<const V&>(n->value));
  }

 private:
  struct Node {
    Node(const char* k, size_t l, uint32_t h) : len(l), hash(h) {
      if (kCopyKeys) {
        char* copy = new char[l + 1];
        std::memcpy(copy, k, l + 1);
        key = copy;
      } else {
        key = k;
      }
    }
    ~Node() {
      if (kCopyKeys) delete[] key;
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    const char* key;
    size_t len;
    uint32_t hash;
    V value{};
    Node* next = nullptr;
  };

  static uint32_t hash(const char* key, size_t len) {
    return kIgnoreCase ? hashlittle_nocase(key, len, 0) : hashlittle(key, len, 0);
  }
  static bool equal(const char* a, const char* b, size_t len) {
    if (!kIgnoreCase) return std::memcmp(a, b, len) == 0;
    for (size_t i = 0; i < len; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]);
      unsigned char y = static_cast<unsigned char>(b[i]);
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return false;
    }
    return true;
  }

  Node* findNode(const char* key, size_t len, uint32_t h) const {
    for (Node* n = buckets_[h % bucketCount()]; n != nullptr; n = n->next)
      if (n->hash == h && n->len == len && equal(n->key, key, len)) return n;
    return nullptr;
  }

  void maybeResize() {
    if (buckets_ == nullptr) {
      buckets_ = new Node*[bucketCount()]();
    }
    long long load = static_cast<long long>(count_) * 100 / bucketCount();
    int target = prime_index_;
    if (load >= 76) {
      if (prime_index_ + 1 < kHashMapPrimeCount) target = prime_index_ + 1;
    } else if (load < 20 && bucketCount() >= 14 && prime_index_ > 0) {
      target = prime_index_ - 1;
    }
    if (target != prime_index_) rehash(target);
  }

  void rehash(int target) {
    unsigned int new_count = kHashMapPrimes[target];
    Node** fresh = new Node*[new_count]();
    for (unsigned int b = 0; b < bucketCount(); ++b) {
      Node* n = buckets_[b];
      while (n != nullptr) {
        Node* next = n->next;
        unsigned int nb = n->hash % new_count;
        n->next = fresh[nb];
        fresh[nb] = n;
        n = next;
      }
    }
    delete[] buckets_;
    buckets_ = fresh;
    prime_index_ = target;
  }

  Node** buckets_ = nullptr;  // allocated on the first insertion
  int prime_index_;
  int count_ = 0;
};

}  // namespace TUtils

#endif  // TOLVA_HASH_MAP_H
