// YAML text: the event reader, the read-back of a configuration and the output self-check.
// A configuration that reads back must write out and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clash/config.h"
#include "export/yaml.h"
#include "fuzz.h"
#include "yaml/parser.h"

namespace {
// A path whose folder is a device: the self-check runs in full, the write then fails.
constexpr char kNoWhere[] = "/dev/null/tnexport-fuzz.yaml";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  tn::yaml::Parser parser(text);
  for (int i = 0; i < 100000; ++i) {
    tn::base::Result<tn::yaml::Event> ev = parser.Next();
    if (!ev || ev->Type == tn::yaml::EventType::StreamEnd) break;
    tn::fuzz::Require(ev->Begin <= ev->End && ev->End <= text.size(), "event offsets lie in the text");
  }

  (void)tn::exporter::WriteText(kNoWhere, std::string(text), "");

  tn::base::Result<tn::clash::Config> config = tn::clash::Unmarshal(text);
  if (!config) return 0;
  tn::base::Result<std::string> written = tn::clash::Marshal(*config);
  if (!written) return 0;
  tn::base::Result<tn::clash::Config> back = tn::clash::Unmarshal(*written);
  tn::fuzz::Require(back.has_value(), "a written configuration reads back");
  tn::fuzz::Require(*back == *config, "a written configuration reads back unchanged");
  (void)tn::exporter::Write(kNoWhere, "", *config);
  return 0;
}
