#pragma once
// A hash table from string views to values, by open addressing over a small index: a slot
// is 8 bytes (a part of the key's hash and where its entry is), and the entries lie in one
// array in the order they were added. A lookup probes slots that stay in the cache for tens
// of thousands of keys, and reads an entry only when the hash parts agree; a table with room
// for many keys takes memory for its slots at once and for its entries only as they come.
// The table holds views only; the bytes of every key must outlive it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tn::base {

template <class V>
class ViewMap {
 public:
  explicit ViewMap(std::size_t expected = 0) { Reserve(expected); }

  /// Room for `n` keys: adding up to `n` moves nothing (references stay valid).
  void Reserve(std::size_t n) {
    entries_.reserve(n);
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    if (size > slots_.size()) reindex(size);
  }

  V* Find(std::string_view key) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const Slot s = slots_[slotOf(key, hash)];
    return s.entry != 0 ? &entries_[s.entry - 1].value : nullptr;
  }
  const V* Find(std::string_view key) const { return const_cast<ViewMap*>(this)->Find(key); }
  /// Starts bringing in the slot where `key` would be, for a lookup a little later: in a big
  /// table each lookup is a cache miss, which other work can then hide.
  void Prefetch(std::string_view key) const {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  bool contains(std::string_view key) const { return Find(key) != nullptr; }

  /// The value of `key`, added as V{} when new.
  V& operator[](std::string_view key) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    std::size_t at = slotOf(key, hash);
    if (slots_[at].entry != 0) return entries_[slots_[at].entry - 1].value;
    if (2 * (entries_.size() + 1) > slots_.size()) {
      reindex(2 * slots_.size());
      at = slotOf(key, hash);
    }
    entries_.push_back({hash, key, V{}});
    slots_[at] = {tagOf(hash), static_cast<std::uint32_t>(entries_.size())};
    return entries_.back().value;
  }

  /// Calls f(key, value) for every key, in the order they were added.
  template <class F>
  void ForEach(F&& f) const {
    for (const Entry& e : entries_) f(e.key, e.value);
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;    // the hash's high half
    std::uint32_t entry = 0;  // 1 + its index in entries_; 0: free
  };
  struct Entry {
    std::size_t hash;
    std::string_view key;
    V value;
  };

  static std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }

  // The slot holding `key`, or the free one where it belongs.
  std::size_t slotOf(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.entry == 0) return i;
      if (s.tag == tag) {
        const Entry& e = entries_[s.entry - 1];
        if (e.hash == hash && e.key == key) return i;
      }
    }
  }

  void reindex(std::size_t size) {
    slots_.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      std::size_t i = entries_[n].hash & mask;
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = {tagOf(entries_[n].hash), static_cast<std::uint32_t>(n + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

}  // namespace tn::base
