#pragma once
// A small YAML tree read with the event reader, for checking written YAML in tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "yaml/parser.h"

namespace tn::testing {

struct YMember;

struct YNode {
  yaml::EventType type = yaml::EventType::None;  // Scalar, SequenceStart or MappingStart
  std::string value;
  yaml::ScalarStyle style = yaml::ScalarStyle::Any;
  bool flow = false;
  // Keys in order. A vector of a type still incomplete here is allowed, a vector of
  // std::pair<std::string, YNode> is not: the pair's traits need YNode whole.
  std::vector<YMember> map;
  std::vector<YNode> seq;

  const YNode* get(const std::string& key) const;
  std::vector<std::string> keys() const;
  std::vector<std::string> scalars() const;
};

struct YMember {
  std::string key;
  YNode node;
};

inline const YNode* YNode::get(const std::string& key) const {
  for (const YMember& m : map) {
    if (m.key == key) return &m.node;
  }
  return nullptr;
}
inline std::vector<std::string> YNode::keys() const {
  std::vector<std::string> out;
  for (const YMember& m : map) out.push_back(m.key);
  return out;
}
inline std::vector<std::string> YNode::scalars() const {
  std::vector<std::string> out;
  for (const YNode& n : seq) out.push_back(n.value);
  return out;
}

inline YNode readNode(yaml::Parser& p, const yaml::Event& first) {
  YNode n;
  n.type = first.Type;
  n.flow = first.Flow;
  if (first.Type == yaml::EventType::Scalar) {
    n.value = first.Value;
    n.style = first.Style;
    return n;
  }
  for (;;) {
    base::Result<yaml::Event> ev = p.Next();
    EXPECT_TRUE(ev.has_value()) << (ev ? "" : ev.error().Text());
    if (!ev || ev->Type == yaml::EventType::SequenceEnd ||
        ev->Type == yaml::EventType::MappingEnd || ev->Type == yaml::EventType::StreamEnd) {
      return n;
    }
    if (first.Type == yaml::EventType::SequenceStart) {
      n.seq.push_back(readNode(p, *ev));
    } else {
      std::string key = ev->Value;
      base::Result<yaml::Event> v = p.Next();
      EXPECT_TRUE(v.has_value());
      if (!v) return n;
      n.map.push_back(YMember{std::move(key), readNode(p, *v)});
    }
  }
}

// The document's root; fails the test when the text does not read as one YAML document.
inline YNode ReadYaml(const std::string& text) {
  yaml::Parser p(text);
  YNode root;
  for (;;) {
    base::Result<yaml::Event> ev = p.Next();
    if (!ev) {
      ADD_FAILURE() << "YAML does not read back: " << ev.error().Text();
      return root;
    }
    if (ev->Type == yaml::EventType::StreamEnd) return root;
    if (ev->Type == yaml::EventType::Scalar || ev->Type == yaml::EventType::SequenceStart ||
        ev->Type == yaml::EventType::MappingStart) {
      root = readNode(p, *ev);
    }
  }
}

}  // namespace tn::testing
