// The loader-level check (--check) over arbitrary YAML text, with the proxies collected; a
// configuration compared with itself has no changes. The line reader of our own layout,
// when it does not give up, gives the same proxies as the check. Read in two halves at once
// (as a long text is), the text gets the same outcome as read whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check/check.h"
#include "check/previous.h"
#include "fuzz.h"

namespace {

// What a check gives, as text: its failure, or its findings, counts and proxies.
std::string outcome(const tn::base::Result<tn::check::Report>& r) {
  if (!r) return "not YAML: " + r.error().Text();
  std::string out = std::to_string(r->ProxyEntries) + " " + std::to_string(r->RuleEntries) +
                    " " + std::to_string(r->MoreProblems.size()) + " " +
                    std::to_string(r->MoreWarnings.size()) + "\n";
  for (const tn::check::Finding& f : r->Findings) out += tn::check::FormatFinding(f) + "\n";
  for (const tn::check::ProxyInfo& p : r->Proxies) {
    out += p.Name + "|" + p.Type + "|" + p.Server + "|" + std::to_string(p.Port) + "|" +
           p.Credentials + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tn::check::Options o;
  o.CollectProxies = true;
  o.HalvesFrom = SIZE_MAX;
  tn::base::Result<tn::check::Report> report = tn::check::Check(text, o);
  tn::check::Options halves = o;
  halves.HalvesFrom = 0;
  tn::fuzz::Require(outcome(tn::check::Check(text, halves)) == outcome(report),
                    "a text read in two halves gets the outcome of a whole read");
  if (const auto own = tn::check::ReadOwnProxies(text)) {
    tn::fuzz::Require(report && report->HasProxies && report->Proxies == *own,
                      "the line reader agrees with the loader check");
    const auto prints = tn::check::ReadOwnPrints(text);
    tn::fuzz::Require(prints && *prints == tn::check::Prints(*own),
                      "the line reader's prints are those of its proxies");
  }
  if (!report) return 0;
  for (const tn::check::Finding& f : report->Findings) {
    tn::fuzz::Require(!tn::check::FormatFinding(f).empty(), "a finding has a line of text");
  }
  std::size_t counted = 0;
  for (const auto& [code, n] : report->MoreProblems) counted += n;
  for (const auto& [code, n] : report->MoreWarnings) counted += n;
  tn::fuzz::Require(report->Problems() + report->Warnings() == report->Findings.size() + counted,
                    "every finding is a problem or a warning, listed or counted");
  const tn::check::Changes same = tn::check::Compare(report->Proxies, report->Proxies);
  tn::fuzz::Require(same.Added.empty() && same.Removed.empty() && same.Changed.empty(),
                    "a configuration compared with itself has no changes");
  (void)tn::check::ChangeSummary(same);
  return 0;
}
