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
                                      const model::Stats& stats, const config::Settings& settings,
                                      const ExportOptions& extra, ExportReport* report) {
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
    exporter::WriteOptions write;
    write.DryRun = extra.DryRun;
    return exporter::Write(out, header, *config, write, report);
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
  options.DryRun = extra.DryRun;
  base::Result<std::string> text = clash::RenderTemplate(nodes, options);
  if (!text) return std::unexpected(text.error());
  // The loader check reads the rule-set files where they are copied from, copied yet or not.
  exporter::WriteOptions write;
  write.DryRun = extra.DryRun;
  if (base::Result<std::filesystem::path> from = clash::RulesetSource(*text, settings.RulesetDir)) {
    write.RulesetSource = *from;
  }
  return exporter::WriteText(out, *text, header, write, report);
}

}  // namespace tn::backend
