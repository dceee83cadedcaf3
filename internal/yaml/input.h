#pragma once
// How libyaml turns its input into characters, where the program links it in from its
// archive (see cmake/yaml-alloc.cmake): the build points the scanner's calls of
// yaml_parser_update_buffer at tn_yaml_update_buffer.
//
// libyaml decodes its input one character at a time: it works out each character's width,
// checks that it is valid UTF-8 and that YAML allows it, and writes it again, about thirty
// instructions a byte. This does the same for UTF-8 input, with the same results, errors and
// state, but takes a run of printable ASCII sixteen bytes at a time and copies a valid
// character whole. Any other encoding, and the first call (which reads the byte order mark),
// go to libyaml's own. Measured on a 50,000-node export (callgrind): see the note in
// input.cpp.

#include <yaml.h>

#include <cstddef>

extern "C" {
/// libyaml's own, exported by the library though not declared in its header.
int yaml_parser_update_buffer(yaml_parser_t* parser, std::size_t length);
/// Behaves as yaml_parser_update_buffer does.
int tn_yaml_update_buffer(yaml_parser_t* parser, std::size_t length);
}
