/*
 * Builds an in-memory tree from the event stream of a yaml::Parser, for tests that read YAML
 * output back. ReadYaml skips leading events until the first scalar, sequence start or mapping
 * start, then hands that event to readNode. readNode recurses once per nested collection and
 * consumes events up to the matching end event. Scalars keep their text unconverted, and mappings
 * keep their keys in source order, duplicates included.
 */
#pragma once
// A small YAML tree for reading outputs back in tests (built from the event reader).

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "yaml/parser.h"

namespace tn::testing {

// Only the member matching kind is filled: scalar for Scalar, seq for Seq, map for Map; the other
// two stay empty.
struct YNode {
  enum class Kind { Scalar, Seq, Map } kind = Kind::Scalar;
  std::string scalar;
  std::vector<YNode> seq;
  std::vector<std::pair<std::string, YNode>> map;

  // Linear scan that returns the first entry for a repeated key, and nullptr when the key is
  // absent or the node is not a map (its map is then empty).
  const YNode* get(const std::string& key) const {
    for (const auto& [k, v] : map) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& kv : map) out.push_back(kv.first);
    return out;
  }
};

// The caller has already taken `first` from p, so this call reads exactly the events that belong
// to that node and leaves p just past its end event.
inline base::Result<YNode> readNode(yaml::Parser& p, const yaml::Event& first) {
  YNode n;
  switch (first.Type) {
    case yaml::EventType::Scalar:
      n.scalar = first.Value;
      return n;
    case yaml::EventType::SequenceStart:
      n.kind = YNode::Kind::Seq;
      for (;;) {
        base::Result<yaml::Event> e = p.Next();
        if (!e) return std::unexpected(e.error());
        if (e->Type == yaml::EventType::SequenceEnd) return n;
        base::Result<YNode> child = readNode(p, *e);
        if (!child) return child;
        n.seq.push_back(std::move(*child));
      }
    case yaml::EventType::MappingStart:
      n.kind = YNode::Kind::Map;
      for (;;) {
        base::Result<yaml::Event> k = p.Next();
        if (!k) return std::unexpected(k.error());
        // Keys are taken as the key event's Value text, and the following event is read as the
        // value node.
        if (k->Type == yaml::EventType::MappingEnd) return n;
        base::Result<yaml::Event> v = p.Next();
        if (!v) return std::unexpected(v.error());
        base::Result<YNode> child = readNode(p, *v);
        if (!child) return child;
        n.map.emplace_back(k->Value, std::move(*child));
      }
    // Any other event at a node's start fails, and so does an end event with no start.
    default:
      return base::Fail("unexpected YAML event");
  }
}

/// Reads the first document of a YAML text.
inline base::Result<YNode> ReadYaml(const std::string& text) {
  yaml::Parser p(text);
  for (;;) {
    base::Result<yaml::Event> e = p.Next();
    if (!e) return std::unexpected(e.error());
    // Events before the first node, such as stream or document starts, are skipped; reaching the
    // stream end first means there is no node.
    if (e->Type == yaml::EventType::StreamEnd) return base::Fail("empty YAML");
    if (e->Type == yaml::EventType::Scalar || e->Type == yaml::EventType::SequenceStart ||
        e->Type == yaml::EventType::MappingStart) {
      return readNode(p, *e);
    }
  }
}

}  // namespace tn::testing
