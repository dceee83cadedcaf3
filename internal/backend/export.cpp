#include <filesystem>
#include <system_error>

#include "backend/service.h"
#include "base/fileio.h"
#include "base/version.h"
#include "clash/config.h"
#include "clash/legacy.h"
#include "clash/template.h"
#include "export/yaml.h"

namespace tn::backend {

base::Result<std::string> ExportNodes(const std::vector<model::Node>& nodes, const std::string& out,
                                      const model::Stats& stats, const config::Settings& settings) {
  const std::string header = exporter::Header(stats, base::kVersion);

  if (settings.OutputFormat == "inline") {
    clash::BuildOptions options;
    options.MixedPort = settings.MixedPort;
    options.Group = settings.Group;
    options.IncludeDirect = settings.IncludeDirect;
    options.Rules = clash::LegacyRules();
    options.DNS = settings.DNS;
    options.AllowLan = settings.AllowLan;
    base::Result<clash::Config> config = clash::Build(nodes, options);
    if (!config) return std::unexpected(config.error());
    return exporter::Write(out, header, *config);
  }

  base::Result<std::filesystem::path> absolute = base::AbsoluteClean(out);
  if (!absolute) return std::unexpected(absolute.error());
  clash::TemplateOptions options;
  options.RuleTemplate = settings.RuleTemplate;
  options.Group = settings.Group;
  options.IncludeDirect = settings.IncludeDirect;
  options.MixedPort = settings.MixedPort;
  options.AllowLan = settings.AllowLan;
  options.RulesetDir = settings.RulesetDir;
  options.OutputDir = absolute->parent_path().string();
  options.AdBlock = false;
  base::Result<std::string> text = clash::RenderTemplate(nodes, options);
  if (!text) return std::unexpected(text.error());
  return exporter::WriteText(out, *text, header);
}

}  // namespace tn::backend
