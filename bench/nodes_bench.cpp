// Decoding, normalising and de-duplicating a large account's node lists: throughput in MB/s
// of node JSON turned into Node records, and the peak resident memory against the JSON size.
//
//   nodes_bench [--nodes N] [--plans P] [--reps R] [--per-list] [--no-rules] [--trace]
//               [--dump DIR]
//
// Between normalising and de-duplicating, the nodes go through one include, one exclude and
// three rename rules, as an export with node rules does (--no-rules leaves them out).
// --per-list keeps one node vector per list and puts them together afterwards, as FetchAll
// does. --trace prints the resident memory after each stage of the first run; --dump writes the generated lists as nodes-<id>.json into DIR and exits.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "nodes/filter.h"
#include "nodes/normalize.h"
#include "node_json.h"

namespace {

using Clock = std::chrono::steady_clock;
using tn::bench::GeneratedPlan;

double peakRssMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double currentRssMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The CPU time of this thread, which other processes on a busy machine do not inflate.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Run {
  double decode = 0, normalize = 0, rules = 0, dedupe = 0;
  double cpuDecode = 0, cpuNormalize = 0, cpuRules = 0, cpuDedupe = 0;
  double total() const { return decode + normalize + rules + dedupe; }
  double cpuTotal() const { return cpuDecode + cpuNormalize + cpuRules + cpuDedupe; }
  std::size_t kept = 0, total_raw = 0;
  tn::nodes::RuleCounts ruled;
  std::int64_t skipped = 0, duplicated = 0, warnings = 0;
};

// Each list in turn, with the fetch pipeline's lifetimes: the answer text is gone once
// decoded, and normalising releases the raw list as it goes. By default the nodes go
// straight into one vector of the final size; with `perList` each list keeps its own vector
// and they are put together afterwards, as FetchAll does with its concurrent tasks' results.
// Rules a user of a large account might set over the generated names ("🇭🇰 香港 HK 05 | 专线
// x2.3"): six of the eight regions, no doubled rate and no relays, shorter names.
tn::nodes::Rules benchRules() {
  tn::base::Result<tn::nodes::Rules> r = tn::nodes::Rules::Compile(
      {.Include = "香港|日本|新加坡|美国|台湾|韩国",
       .Exclude = "(?i)x2\\.|中转",
       .Rename = {{"\\s*\\|\\s*", " "},
                  {"^(\\S+) (\\S+) [A-Z]{2} (\\d+)", "\\1 \\2 \\3"},
                  {"x1\\.(\\d)", "1.\\1x"}}});
  if (!r) {
    std::fprintf(stderr, "rules: %s\n", r.error().Text().c_str());
    std::exit(1);
  }
  return *r;
}

Run runOnce(std::vector<GeneratedPlan> plans, bool perList, bool trace,
            const tn::nodes::Rules& rules) {
  Run r;
  std::size_t expected = 0;
  for (const GeneratedPlan& p : plans) expected += p.Nodes;
  std::vector<tn::model::Node> all;
  if (!perList) all.reserve(expected);
  std::vector<std::vector<tn::model::Node>> lists;
  for (GeneratedPlan& p : plans) {
    tn::model::Subscription sub;
    sub.ServiceID = p.ServiceID;
    sub.PlanName = p.PlanName;
    sub.PlanType = p.PlanType;

    const auto t0 = Clock::now();
    const double c0 = cpuSeconds();
    // As the node request reads an answer: the list, with its objects as values.
    tn::base::Result<std::optional<tn::base::JsonList>> doc = tn::base::ParseListAnswer(
        p.Json, "nodes", {.FirstValueOnly = true, .LenientUtf8 = true});
    if (!doc || !*doc) {
      std::fprintf(stderr, "decode failed: %s\n", doc ? "not a list" : doc.error().Text().c_str());
      std::exit(1);
    }
    std::string().swap(p.Json);
    tn::base::JsonList raw = std::move(**doc);
    const auto t1 = Clock::now();
    const double c1 = cpuSeconds();
    if (trace) {
      std::printf("  decoded %s: resident %.1f MB, peak %.1f MB\n", p.ServiceID.c_str(),
                  currentRssMB(), peakRssMB());
    }
    r.total_raw += raw.size();
    tn::nodes::Normalized n = tn::nodes::Normalize(std::move(raw), "ss", sub);
    r.skipped += n.Skipped;
    r.warnings += static_cast<std::int64_t>(n.Warnings.size());
    if (perList) {
      lists.push_back(std::move(n.Nodes));
    } else {
      std::move(n.Nodes.begin(), n.Nodes.end(), std::back_inserter(all));
    }
    const auto t2 = Clock::now();
    r.cpuDecode += c1 - c0;
    r.cpuNormalize += cpuSeconds() - c1;
    r.decode += seconds(t1 - t0);
    r.normalize += seconds(t2 - t1);
  }
  const auto t0 = Clock::now();
  const double c0 = cpuSeconds();
  if (perList) {
    std::size_t count = 0;
    for (const auto& l : lists) count += l.size();
    all.reserve(count);
    for (auto& l : lists) {
      std::move(l.begin(), l.end(), std::back_inserter(all));
      std::vector<tn::model::Node>().swap(l);
    }
  }
  if (trace) std::printf("  combined: resident %.1f MB, peak %.1f MB\n", currentRssMB(), peakRssMB());
  const auto t1 = Clock::now();
  const double c1 = cpuSeconds();
  r.ruled = rules.Apply(all);
  const auto t2 = Clock::now();
  const double c2 = cpuSeconds();
  tn::nodes::Deduped unique = tn::nodes::Dedupe(std::move(all));
  r.rules = seconds(t2 - t1);
  r.cpuRules = c2 - c1;
  r.dedupe = seconds(t1 - t0) + seconds(Clock::now() - t2);
  r.cpuDedupe = (c1 - c0) + (cpuSeconds() - c2);
  if (trace) {
    std::printf("  de-duplicated: resident %.1f MB, peak %.1f MB\n", currentRssMB(), peakRssMB());
  }
  r.kept = unique.Nodes.size();
  r.duplicated = unique.Dropped;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t nodes = 50000, planCount = 8;
  int reps = 5;
  std::string dump;
  bool trace = false, perList = false, withRules = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--no-rules") {
      withRules = false;
      continue;
    }
    if (flag == "--trace" || flag == "--per-list") {
      (flag == "--trace" ? trace : perList) = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--nodes") nodes = std::strtoull(argv[++i], nullptr, 10);
    else if (flag == "--plans") planCount = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    else if (flag == "--reps") reps = std::max(1, std::atoi(argv[++i]));
    else if (flag == "--dump") dump = argv[++i];
  }

  const double rssStart = currentRssMB();
  std::vector<GeneratedPlan> plans = tn::bench::GenerateNodeLists(nodes, planCount);
  std::size_t bytes = 0;
  for (const GeneratedPlan& p : plans) bytes += p.Json.size();
  const double jsonMB = static_cast<double>(bytes) / (1 << 20);

  if (!dump.empty()) {
    std::filesystem::create_directories(dump);
    for (const GeneratedPlan& p : plans) {
      std::ofstream(std::filesystem::path(dump) / ("nodes-" + p.ServiceID + ".json")) << p.Json;
    }
    std::printf("wrote %zu lists (%.1f MB) to %s\n", plans.size(), jsonMB, dump.c_str());
    return 0;
  }

  std::printf("node JSON: %zu nodes in %zu lists, %.1f MB (%.0f bytes per node)\n", nodes,
              plans.size(), jsonMB, static_cast<double>(bytes) / static_cast<double>(nodes));
  std::printf("resident before: %.1f MB (program %.1f MB + generated JSON)\n", currentRssMB(),
              rssStart);

  // The first run alone decides the peak memory; later ones only add timings.
  std::vector<Run> runs;
  const tn::nodes::Rules rules = withRules ? benchRules() : tn::nodes::Rules();
  runs.push_back(runOnce(std::move(plans), perList, trace, rules));
  const double peak = peakRssMB();
  for (int i = 1; i < reps; ++i) runs.push_back(runOnce(tn::bench::GenerateNodeLists(nodes, planCount), perList, false, rules));

  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.total() < b.total(); });
  const Run best = runs.front();
  const Run median = runs[runs.size() / 2];
  std::printf("result: %zu raw, %zu kept, %lld skipped, %lld duplicated, %lld warnings\n",
              best.total_raw, best.kept, static_cast<long long>(best.skipped),
              static_cast<long long>(best.duplicated), static_cast<long long>(best.warnings));
  std::printf("time (best of %d): decode %.1f ms, normalise %.1f ms, rules %.1f ms, dedupe %.1f ms\n",
              reps, best.decode * 1e3, best.normalize * 1e3, best.rules * 1e3, best.dedupe * 1e3);
  if (withRules) {
    std::printf("rules: %lld seen, %lld kept, %lld excluded, %lld renamed\n",
                static_cast<long long>(best.ruled.Seen), static_cast<long long>(best.ruled.Kept),
                static_cast<long long>(best.ruled.Excluded()),
                static_cast<long long>(best.ruled.Renamed));
  }
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.cpuTotal() < b.cpuTotal(); });
  const Run& cpu = runs.front();
  std::printf("cpu time (best of %d): decode %.1f ms, normalise %.1f ms, dedupe %.1f ms; "
              "decode + normalise %.1f ms\n",
              reps, cpu.cpuDecode * 1e3, cpu.cpuNormalize * 1e3, cpu.cpuDedupe * 1e3,
              (cpu.cpuDecode + cpu.cpuNormalize) * 1e3);
  std::printf("throughput: %.1f MB/s best, %.1f MB/s median (decode alone %.1f MB/s)\n",
              jsonMB / best.total(), jsonMB / median.total(), jsonMB / best.decode);
  std::printf("peak RSS: %.1f MB = %.2fx the JSON size (whole process, input text included)\n",
              peak, peak / jsonMB);
  std::printf("          %.1f MB = %.2fx above the program's own %.1f MB at start\n",
              peak - rssStart, (peak - rssStart) / jsonMB, rssStart);
  // For bench/run's phase table.
  std::printf("phase\tJSON decode (%.0f MB/s)\t%.1f\n", jsonMB / cpu.cpuDecode, cpu.cpuDecode * 1e3);
  std::printf("phase\tnormalise\t%.1f\n", cpu.cpuNormalize * 1e3);
  if (withRules) {
    std::printf("phase\tnode rules (include, exclude, 3 renames)\t%.1f\n", cpu.cpuRules * 1e3);
  }
  std::printf("phase\tdedupe\t%.1f\n", cpu.cpuDedupe * 1e3);
  return 0;
}
