#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "backend/service.h"
#include "base/lenient.h"
#include "base/strings.h"
#include "base/version.h"
#include "clash/config.h"
#include "clash/legacy.h"
#include "clash/template.h"
#include "export/yaml.h"
#include "platform/files.h"

namespace tn::base::resources {
std::string_view baked_rules_section();  // made at build time: tools/rules/build.cmake
std::string_view baked_rules_events();
}  // namespace tn::base::resources

namespace tn::backend {

const check::KnownEnd* BakedRules() {
  static const std::optional<check::KnownEnd> baked = []() -> std::optional<check::KnownEnd> {
    const std::string_view section = base::resources::baked_rules_section();
    const std::string_view events = base::resources::baked_rules_events();
    // "<cut> <column>\n" in front of the events.
    const std::size_t nl = events.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> head = base::Split(events.substr(0, nl), ' ');
    if (head.size() != 2) return std::nullopt;
    const base::DecimalInt cut = base::ReadDecimal(head[0]);
    const base::DecimalInt column = base::ReadDecimal(head[1]);
    if (!cut.Whole || !column.Whole || cut.Value < 0 || column.Value < 0) return std::nullopt;
    check::KnownEnd end;
    end.Text = section;
    end.KeyLine = section.substr(0, section.find('\n') + 1);
    end.Cut = static_cast<std::size_t>(cut.Value);
    end.Column = static_cast<std::size_t>(column.Value);
    end.Events = events.substr(nl + 1);
    return end;
  }();
  return baked ? &*baked : nullptr;
}

base::Result<ExportReport> ExportNodesReport(model::NodeLists nodes, const std::string& out,
                                             const model::Stats& stats,
                                             const config::Settings& settings,
                                             const ExportOptions& extra) {
  const std::string header = exporter::Header(stats, base::kVersion);
  const exporter::OutputRules rules{settings.Places.OwnFiles};
  exporter::PreviousOutput previous(out);  // read while the new configuration is made

  if (settings.OutputFormat == "inline") {
    clash::BuildOptions options;
    options.MixedPort = settings.MixedPort;
    options.Group = settings.Group;
    options.IncludeDirect = settings.IncludeDirect;
    options.RuleLines = clash::LegacyRuleText();
    options.DNS = settings.DNS;
    options.AllowLan = settings.AllowLan;
    base::Result<clash::Config> config = clash::Build(std::move(nodes), options);
    if (!config) return std::unexpected(config.error());
    // The rules' section and its events as the program was built with them.
    const check::KnownEnd* baked = BakedRules();
    if (baked != nullptr) config->RulesText = baked->Text;
    exporter::WriteOptions write;
    write.DryRun = extra.DryRun;
    write.Previous = &previous;
    write.End = baked;
    exporter::WriteReport found;
    base::Result<std::string> path = exporter::Write(out, header, std::move(*config), rules, write, &found);
    if (!path) return std::unexpected(path.error());
    ExportReport report;
    report.Path = std::move(*path);
    report.Changes = std::move(found.Changes);
    report.CheckWarnings = found.Warnings;
    return report;
  }

  base::Result<std::filesystem::path> absolute = platform::AbsoluteClean(out);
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
  options.ReadBack = false;  // the loader check below reads the whole text
  base::Result<clash::Rendered> rendered =
      clash::RenderTemplate(std::move(nodes), options, settings.Places.RulesetSearch);
  if (!rendered) return std::unexpected(rendered.error());

  // Everything that can fail happens before the first rename: the text is checked and
  // both the YAML and the changed rule-set files lie in temporaries. The rule sets go into
  // place first and the YAML last, so a run that stops half-way never leaves a YAML that
  // names rule sets of another run.
  // The loader check reads the rule-set files where they come from, copied yet or not.
  exporter::WriteOptions write;
  write.DryRun = extra.DryRun;
  write.RulesetSource = rendered->Ruleset.Source;
  write.Previous = &previous;
  exporter::WriteReport found;
  base::Result<exporter::PendingOutput> yaml =
      exporter::PrepareWriteText(out, std::move(rendered->Text), header, rules, write, &found);
  if (!yaml) return std::unexpected(yaml.error());
  ExportReport report;
  report.Path = yaml->Path();
  report.Changes = std::move(found.Changes);
  report.CheckWarnings = found.Warnings;
  if (extra.DryRun) return report;
  base::Result<clash::StagedRuleset> ruleset = clash::StageRuleset(rendered->Ruleset);
  if (!ruleset) return std::unexpected(ruleset.error());
  if (base::Status s = ruleset->Commit(); !s) return std::unexpected(s.error());
  if (base::Status s = yaml->Commit(); !s) return std::unexpected(s.error());
  report.RulesetFiles = ruleset->Count();
  report.RulesetDir = ruleset->Destination().string();
  return report;
}

base::Result<ExportReport> ExportNodesReport(std::vector<model::Node> nodes, const std::string& out,
                                             const model::Stats& stats,
                                             const config::Settings& settings,
                                             const ExportOptions& options) {
  return ExportNodesReport(model::NodeLists(std::move(nodes)), out, stats, settings, options);
}

base::Result<std::string> ExportNodes(const std::vector<model::Node>& nodes, const std::string& out,
                                      const model::Stats& stats, const config::Settings& settings) {
  base::Result<ExportReport> report =
      ExportNodesReport(std::vector<model::Node>(nodes), out, stats, settings);
  if (!report) return std::unexpected(report.error());
  return std::move(report->Path);
}

}  // namespace tn::backend
