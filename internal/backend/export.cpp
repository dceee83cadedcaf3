#include <filesystem>
#include <optional>
#include <utility>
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
#include "base/redact.h"
#include "export/ruleset.h"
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

namespace {

base::Error cancelled() { return base::Error("已取消", base::Cancelled{false}); }

// The change against the previous output as lines to show; the names come from the files,
// so each is cut to a readable length.
std::vector<std::string> changeLines(const check::Changes& c) {
  check::Changes shown;
  const std::pair<const std::vector<std::string>*, std::vector<std::string>*> kinds[] = {
      {&c.Added, &shown.Added}, {&c.Removed, &shown.Removed}, {&c.Changed, &shown.Changed}};
  constexpr std::size_t kNamesShown = 10;
  for (const auto& [from, to] : kinds) {
    for (std::size_t i = 0; i < from->size(); ++i) {
      // Only the names shown are cut; the rest only count.
      to->push_back(i <= kNamesShown ? base::Shorten((*from)[i], base::kQuoteChars) : std::string());
    }
  }
  std::vector<std::string> lines{check::ChangeSummary(shown)};
  for (std::string& line : check::ChangeNames(shown, kNamesShown)) lines.push_back(std::move(line));
  return lines;
}

void takeChanges(ExportReport& report, std::optional<check::Changes> changes) {
  if (changes) report.ChangeLines = changeLines(*changes);
  report.Changes = std::move(changes);
}

}  // namespace

base::Result<ExportReport> ExportNodesReport(model::NodeLists nodes, const std::string& out,
                                             const model::Stats& stats,
                                             const config::Settings& settings,
                                             const ExportOptions& extra) {
  const std::string header = exporter::Header(stats, base::kVersion);
  const exporter::OutputRules rules{settings.Places.OwnFiles};
  exporter::PreviousOutput previous(out);  // read while the new configuration is made
  const auto stopped = [&] { return extra.Stop.stop_requested(); };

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
    if (stopped()) return base::Fail(cancelled());
    // The rules' section and its events as the program was built with them.
    const check::KnownEnd* baked = BakedRules();
    if (baked != nullptr) config->RulesText = baked->Text;
    exporter::WriteOptions write;
    write.DryRun = extra.DryRun;
    write.Previous = &previous;
    write.End = baked;
    write.Stop = extra.Stop;
    exporter::WriteReport found;
    base::Result<std::string> path = exporter::Write(out, header, std::move(*config), rules, write, &found);
    if (!path) return std::unexpected(path.error());
    ExportReport report;
    report.Path = std::move(*path);
    takeChanges(report, std::move(found.Changes));
    report.CheckWarnings = found.Warnings;
    report.StopDuringCommit = !extra.DryRun && stopped();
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
  options.AdBlock = false;
  options.ReadBack = false;  // the loader check below reads the whole text
  base::Result<clash::Rendered> rendered = clash::RenderTemplate(std::move(nodes), options);
  if (!rendered) return std::unexpected(rendered.error());
  base::Result<exporter::RulesetPlan> plan =
      exporter::PlanRuleset(std::move(rendered->Rulesets), settings.RulesetDir,
                            absolute->parent_path().string(), settings.Places.RulesetSearch);
  if (!plan) return std::unexpected(plan.error());
  if (stopped()) return base::Fail(cancelled());

  // Everything that can fail happens before the first rename: the text is checked, the
  // YAML lies in a temporary file and the new "ruleset" folder beside the old one. The
  // folder goes into place first, in one step, and the YAML last. The new folder keeps the
  // old one's other files, so the YAML still in place finds every file it names.
  // The loader check reads the rule-set files where they come from, copied yet or not.
  exporter::WriteOptions write;
  write.DryRun = extra.DryRun;
  write.RulesetSource = plan->Source;
  write.Previous = &previous;
  exporter::WriteReport found;
  base::Result<exporter::PendingOutput> yaml =
      exporter::PrepareWriteText(out, std::move(rendered->Text), header, rules, write, &found);
  if (!yaml) return std::unexpected(yaml.error());
  ExportReport report;
  report.Path = yaml->Path();
  takeChanges(report, std::move(found.Changes));
  report.CheckWarnings = found.Warnings;
  if (extra.DryRun) return report;
  base::Result<exporter::StagedRuleset> ruleset = exporter::StageRuleset(*plan);
  if (!ruleset) return std::unexpected(ruleset.error());
  // Both are complete: from here on a stop lets them go into place.
  if (stopped()) return base::Fail(cancelled());
  if (base::Status s = ruleset->Commit(); !s) return std::unexpected(s.error());
  if (base::Status s = yaml->Commit(); !s) return std::unexpected(s.error());
  ruleset->DropOld();
  report.RulesetFiles = ruleset->Count();
  report.RulesetDir = ruleset->Destination().string();
  report.StopDuringCommit = stopped();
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
