#pragma once
// A hash table from string views to values, by open addressing: a lookup costs one probe of
// one flat array where a chained table walks a list of separate nodes. The table holds
// views only; the bytes of every key must outlive it.

#include <cstddef>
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
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    if (size > slots_.size()) rehash(size);
  }

  V* Find(std::string_view key) {
    Slot& s = slotOf(key, std::hash<std::string_view>{}(key));
    return s.used ? &s.value : nullptr;
  }
  const V* Find(std::string_view key) const { return const_cast<ViewMap*>(this)->Find(key); }
  bool contains(std::string_view key) const { return Find(key) != nullptr; }

  /// The value of `key`, added as V{} when new.
  V& operator[](std::string_view key) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    if (Slot& s = slotOf(key, hash); s.used) return s.value;
    if (2 * (count_ + 1) > slots_.size()) rehash(2 * slots_.size());
    Slot& s = slotOf(key, hash);
    s = {hash, key, V{}, true};
    ++count_;
    return s.value;
  }

  /// Calls f(key, value) for every key, in no particular order.
  template <class F>
  void ForEach(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.used) f(s.key, s.value);
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    V value{};
    bool used = false;
  };

  // The slot holding `key`, or the free one where it belongs.
  Slot& slotOf(std::string_view key, std::size_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used || (s.hash == hash && s.key == key)) return s;
    }
  }

  void rehash(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (Slot& s : old) {
      if (s.used) slotOf(s.key, s.hash) = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace tn::base
