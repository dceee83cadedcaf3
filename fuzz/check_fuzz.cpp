// The loader-level check (--check) over arbitrary YAML text, with the proxies collected; a
// configuration compared with itself has no changes. The line reader of our own layout,
// when it does not give up, gives the same proxies as the check.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check/check.h"
#include "check/previous.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tn::check::Options o;
  o.CollectProxies = true;
  tn::base::Result<tn::check::Report> report = tn::check::Check(text, o);
  if (const auto own = tn::check::ReadOwnProxies(text)) {
    tn::fuzz::Require(report && report->HasProxies && report->Proxies == *own,
                      "the line reader agrees with the loader check");
  }
  if (!report) return 0;
  for (const tn::check::Finding& f : report->Findings) {
    tn::fuzz::Require(!tn::check::FormatFinding(f).empty(), "a finding has a line of text");
  }
  tn::fuzz::Require(report->Problems() + report->Warnings() == report->Findings.size(),
                    "every finding is a problem or a warning");
  const tn::check::Changes same = tn::check::Compare(report->Proxies, report->Proxies);
  tn::fuzz::Require(same.Added.empty() && same.Removed.empty() && same.Changed.empty(),
                    "a configuration compared with itself has no changes");
  (void)tn::check::ChangeSummary(same);
  return 0;
}
