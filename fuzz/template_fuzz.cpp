// Template rendering: nodes whose names, hosts and groups come from the input, spliced into
// a built-in template (or, with the first byte's top bit, into template text taken from the
// rest of the input). A built-in template with usable nodes must render, and the result
// must pass the output self-check.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clash/steps.h"
#include "clash/template.h"
#include "export/yaml.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tn::fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::size_t count = in.Byte() % 8;
  std::vector<tn::model::Node> nodes;
  for (std::size_t i = 0; i < count; ++i) {
    tn::model::Node n;
    n.ServiceID = "1";
    n.Type = (in.Byte() & 1) ? "tls" : "ss";
    n.Alias = in.Text();
    n.Location = in.Text();
    n.Group = in.Text();
    n.Host = in.Text();
    if (n.Host.empty()) n.Host = "h.example";
    n.Port = 1 + in.Byte() * 256 % 65535;
    n.Password = in.Text();
    if (n.Password.empty()) n.Password = "pw";
    n.Cipher = n.Type == "ss" ? in.Text() : "";
    if (n.Type == "ss" && n.Cipher.empty()) n.Cipher = "aes-256-gcm";
    n.SNI = n.Type == "tls" ? in.Text() : "";
    nodes.push_back(std::move(n));
  }
  tn::clash::TemplateOptions o;
  o.RuleTemplate = (flags & 1) ? "lite" : "";
  o.Group = (flags & 2) ? "auto" : "select";
  o.IncludeDirect = flags & 4;
  o.AllowLan = flags & 8;
  o.AdBlock = flags & 16;
  o.MixedPort = (flags & 32) ? 7890 : 1 + in.Byte() * 251 % 65535;

  tn::base::Result<tn::clash::ProxySet> set =
      tn::clash::BuildProxySet(nodes, o.Group, o.IncludeDirect);
  if (!set) return 0;
  const bool own = flags & 128;
  std::string text;
  if (own) {
    text = std::string(in.Rest());
  } else {
    tn::base::Result<std::string_view> raw =
        tn::clash::templateText(tn::clash::templateName(nodes, o.RuleTemplate));
    tn::fuzz::Require(raw.has_value(), "every built-in template name resolves");
    text = std::string(*raw);
  }
  const std::string cleaned = tn::clash::cleanTemplate(text, o.AdBlock);
  (void)tn::clash::rulesetFiles(cleaned);
  tn::base::Result<std::string> out = tn::clash::renderText(cleaned, *set, o);
  if (own) return 0;
  tn::fuzz::Require(out.has_value(), "a built-in template renders usable nodes");
  tn::base::Result<std::string> checked =
      tn::exporter::WriteText("/dev/null/tnexport-fuzz.yaml", *out, "");
  tn::fuzz::Require(checked.has_value() || checked.error().Text().find("自检") == std::string::npos,
                    "a rendered template passes the output self-check");
  return 0;
}
