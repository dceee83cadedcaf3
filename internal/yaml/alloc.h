#pragma once
// The memory of libyaml, where the program links it in from its archive (see
// cmake/yaml-alloc.cmake): the build renames the archive's calls of malloc, realloc, free and
// strdup to these. They behave as those do.
//
// A parse allocates and frees a string for nearly every token and event, millions for a big
// configuration, and grows many of them with realloc. These keep blocks of up to 512 bytes
// on lists of their size, one set of lists per thread, and take the rest from malloc: an
// allocation is then a few instructions instead of the general allocator's tens, and a grown
// string of those sizes moves without a search. Measured on a 50,000-node export (callgrind):
// the check's two libyaml lanes 1,424 -> 1,275 and 1,245 -> 1,100 M instructions, the whole
// export 4.83-4.89 -> 4.60 G.
//
// A block may be freed on another thread than the one that took it (a parser is made on
// one thread and read on another): it goes on the lists of the thread that frees it. The
// lists of a thread that ends go to a shared store, from which other threads refill theirs,
// and so does the uncut rest of the 64 KiB slab it was cutting blocks from. The memory is
// never given back to the system: it stays at about the most that libyaml held at once.

#include <cstddef>

extern "C" {
void* tn_yaml_malloc(std::size_t size);
void* tn_yaml_realloc(void* block, std::size_t size);
void tn_yaml_free(void* block);
char* tn_yaml_strdup(const char* text);
}
