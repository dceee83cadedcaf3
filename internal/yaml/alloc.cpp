#include "yaml/alloc.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr std::size_t kClasses = 6;  // blocks of 16, 32, 64, 128, 256 and 512 bytes
constexpr std::size_t kLargest = std::size_t{16} << (kClasses - 1);
constexpr std::uint32_t kWhole = 0xFFFF;  // the class of a block that malloc gave whole
constexpr std::size_t kSlab = 64 * 1024;  // blocks are cut from pieces of this size

// In front of every block: its class. 16 bytes keep the blocks as aligned as malloc's.
struct alignas(16) Head {
  std::uint32_t cls;
};

// A free block holds the next one of its list.
struct FreeBlock {
  FreeBlock* next;
};

// The uncut rest of an ended thread's slab holds where it ends and the next such rest.
struct Rest {
  char* end;
  Rest* next;
};

std::size_t classOf(std::size_t size) {
  return size <= 16 ? 0 : static_cast<std::size_t>(std::bit_width(size - 1)) - 4;
}

std::size_t sizeOf(std::size_t cls) { return std::size_t{16} << cls; }

// One thread's lists, and the rest of the slab it cuts blocks from. Plain data, zero at the
// start of each thread, so that reaching it costs no check.
struct Cache {
  FreeBlock* lists[kClasses];
  char* at;
  char* end;
  bool handsOver;  // its Handover is made
};
thread_local Cache cache;

// The lists and the uncut rests of the slabs of threads that ended, and every slab (so that
// they stay reachable): each slab's first bytes hold the one taken before it. Never
// destroyed: a thread may end after the program's static objects.
struct Store {
  std::mutex mu;
  FreeBlock* lists[kClasses] = {};
  Rest* rests = nullptr;
  void* slabs = nullptr;
};

Store& store() {
  static Store* s = new Store;
  return *s;
}

// Hands a thread's lists to the store when it ends.
struct Handover {
  Handover() = default;
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
  ~Handover() {
    Store& s = store();
    std::lock_guard lock(s.mu);
    for (std::size_t cls = 0; cls < kClasses; ++cls) {
      FreeBlock* list = cache.lists[cls];
      if (list == nullptr) continue;
      FreeBlock* last = list;
      while (last->next != nullptr) last = last->next;
      last->next = s.lists[cls];
      s.lists[cls] = list;
      cache.lists[cls] = nullptr;
    }
    if (cache.end - cache.at >= static_cast<std::ptrdiff_t>(2 * sizeof(Head))) {
      auto* rest = reinterpret_cast<Rest*>(cache.at);
      rest->end = cache.end;
      rest->next = s.rests;
      s.rests = rest;
    }
    cache.at = cache.end = nullptr;
  }
};

// Makes sure that this thread hands its lists over when it ends.
[[gnu::noinline]] void handOverAtEnd() {
  thread_local Handover handover;
  (void)&handover;
  cache.handsOver = true;
}

// A block of class `cls` when this thread's list of them is empty: cut from the slab, or
// else the store's list taken over, or else cut from the rest of an ended thread's slab or
// from a new slab. Out of line, so that tn_yaml_malloc's common path stays a few
// instructions.
[[gnu::noinline, gnu::cold]] void* fresh(std::size_t cls) {
  if (!cache.handsOver) handOverAtEnd();
  const auto step = static_cast<std::ptrdiff_t>(sizeof(Head) + sizeOf(cls));
  if (cache.end - cache.at < step) {
    Store& s = store();
    {
      std::lock_guard lock(s.mu);
      if (FreeBlock* list = s.lists[cls]) {
        s.lists[cls] = nullptr;
        cache.lists[cls] = list->next;
        return list;
      }
      while (Rest* rest = s.rests) {  // one too short for this block is left to nobody
        s.rests = rest->next;
        if (rest->end - reinterpret_cast<char*>(rest) >= step) {
          cache.at = reinterpret_cast<char*>(rest);
          cache.end = rest->end;
          break;
        }
      }
    }
    if (cache.end - cache.at < step) {
      void* slab = std::malloc(kSlab);
      if (slab == nullptr) return nullptr;
      {
        std::lock_guard lock(s.mu);
        *static_cast<void**>(slab) = s.slabs;
        s.slabs = slab;
      }
      cache.at = static_cast<char*>(slab) + sizeof(Head);  // after the link, still aligned
      cache.end = static_cast<char*>(slab) + kSlab;
    }
  }
  auto* head = reinterpret_cast<Head*>(cache.at);
  cache.at += step;
  head->cls = static_cast<std::uint32_t>(cls);
  return head + 1;
}

}  // namespace

extern "C" {

void* tn_yaml_malloc(std::size_t size) {
  if (size > kLargest) {
    if (size > SIZE_MAX - sizeof(Head)) return nullptr;
    auto* head = static_cast<Head*>(std::malloc(sizeof(Head) + size));
    if (head == nullptr) return nullptr;
    head->cls = kWhole;
    return head + 1;
  }
  const std::size_t cls = classOf(size);
  if (FreeBlock* block = cache.lists[cls]) {
    cache.lists[cls] = block->next;
    return block;
  }
  return fresh(cls);
}

void tn_yaml_free(void* block) {
  if (block == nullptr) return;
  Head* head = static_cast<Head*>(block) - 1;
  if (head->cls == kWhole) {
    std::free(head);
    return;
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = cache.lists[head->cls];
  // A thread that only frees never takes a fresh block: it may have to hand its lists over.
  if (b->next == nullptr && !cache.handsOver) handOverAtEnd();
  cache.lists[head->cls] = b;
}

void* tn_yaml_realloc(void* block, std::size_t size) {
  if (block == nullptr) return tn_yaml_malloc(size);
  Head* head = static_cast<Head*>(block) - 1;
  if (head->cls == kWhole) {
    if (size <= kLargest) return block;  // it stays as big as it was
    if (size > SIZE_MAX - sizeof(Head)) return nullptr;
    auto* moved = static_cast<Head*>(std::realloc(head, sizeof(Head) + size));
    return moved == nullptr ? nullptr : moved + 1;
  }
  const std::size_t room = sizeOf(head->cls);
  if (size <= room) return block;
  void* bigger = tn_yaml_malloc(size);
  if (bigger == nullptr) return nullptr;
  std::memcpy(bigger, block, room);
  tn_yaml_free(block);
  return bigger;
}

char* tn_yaml_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(tn_yaml_malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // extern "C"
