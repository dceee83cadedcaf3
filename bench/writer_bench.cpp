// Figures for the output writer of the "inline" format. Not a test: it prints numbers.

#include <algorithm>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>
#include <yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "check/check.h"
#include "clash/config.h"
#include "clash/legacy.h"
#include "export/yaml.h"
#include "model/types.h"
#include "platform/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread: unlike the wall clock it holds steady on a shared, busy machine,
// and it counts the kernel's page-fault work done for the thread as well.
double threadMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double peakMiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // Linux reports KiB
}

// Nodes as the service hands them out: mostly shadowsocks, some TLS, flags and Chinese
// place names, a share of repeated aliases and passwords that need quoting.
std::vector<tn::model::Node> makeNodes(std::size_t n) {
  static const char* kPlaces[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国", "🇹🇼 台湾"};
  std::vector<tn::model::Node> nodes;
  nodes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    tn::model::Node node;
    node.ServiceID = fmt::format("{}", 1000 + i % 7);
    node.Type = i % 5 == 0 ? "tls" : "ss";
    node.Host = fmt::format("node{}.{}.example.net", i, i % 97);
    node.Port = static_cast<std::int64_t>(10000 + i % 50000);
    node.Password =
        i % 11 == 0 ? fmt::format("{:08}", i) : fmt::format("pw-{:x}-{}", i * 2654435761u, i);
    if (node.Type == "tls") {
      node.Username = fmt::format("user{}", i % 300);
      node.SNI = fmt::format("sni{}.example.org", i % 13);
    } else {
      node.Cipher = "chacha20-ietf-poly1305";
    }
    node.Alias = fmt::format("{} {:02}", kPlaces[i % 5], (i / 5) % 400);  // repeats from 2,000 on
    node.UniqueID = fmt::format("u{}", i);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// One parse of the text with libyaml alone: every event read and freed, nothing kept.
double libyamlParseMs(const std::string& text, std::size_t* events) {
  const auto start = Clock::now();
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::size_t count = 0;
  for (;;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      std::fprintf(stderr, "libyaml: %s\n", parser.problem ? parser.problem : "error");
      std::exit(1);
    }
    const bool end = ev.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&ev);
    ++count;
    if (end) break;
  }
  yaml_parser_delete(&parser);
  *events = count;
  return msSince(start);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/writer-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;

  auto start = Clock::now();
  const std::vector<std::string> rules = tn::clash::LegacyRules();
  std::printf("rule list: %zu rules in %.1f ms\n\n", rules.size(), msSince(start));
  std::printf("%7s %8s %8s %9s %9s %9s %9s %8s %8s %8s %9s\n", "nodes", "MB", "build",
              "serialise", "write*", "libyaml", "loader", "ratio", "prev", "prev*", "peak MiB");
  std::vector<std::pair<const char*, double>> phases;  // of the largest size

  for (std::size_t n : {1000u, 10000u, 50000u}) {
    const std::vector<tn::model::Node> nodes = makeNodes(n);
    tn::clash::BuildOptions options;
    options.MixedPort = 7890;
    options.Group = "auto";
    options.IncludeDirect = true;
    options.Rules = rules;
    options.DNS = true;

    double cpu = threadMs();
    tn::base::Result<tn::clash::Config> config = tn::clash::Build(nodes, options);
    const double buildMs = threadMs() - cpu;
    if (!config) return std::fprintf(stderr, "%s\n", config.error().Text().c_str()), 1;

    // The steps of Write, one by one, for the figures; their copies are gone before the
    // whole write runs, so the peak is that of a real export.
    double marshalMs = 0, parseMs = 0, loaderMs = 0, ratio = 0;
    std::size_t bytes = 0;
    {
      cpu = threadMs();
      const std::string text = *tn::clash::Marshal(*config);
      marshalMs = threadMs() - cpu;
      bytes = text.size();
      std::size_t events = 0;
      // Taken in turns, nine rounds: one run of either swings with the machine (the best
      // of five alone put the 50,000-node ratio anywhere from 0.7 to 2.2 on a busy day). The
      // ratio is the median of the rounds' own ratios, each of a parse and a check run side
      // by side; the times are the best of each.
      parseMs = loaderMs = 1e18;
      std::vector<double> ratios;
      for (int round = 0; round < 9; ++round) {
        const double parse = libyamlParseMs(text, &events);
        start = Clock::now();
        tn::base::Result<tn::check::Report> checked = tn::check::Check(text);
        const double loader = msSince(start);
        if (!checked || checked->Problems() != 0)
          return std::fprintf(stderr, "loader check failed\n"), 1;
        parseMs = std::min(parseMs, parse);
        loaderMs = std::min(loaderMs, loader);
        ratios.push_back(loader / parse);
      }
      std::nth_element(ratios.begin(), ratios.begin() + 4, ratios.end());
      ratio = ratios[4];
    }

    // The whole write as the export step calls it: serialise, self-check, atomic write.
    tn::model::Stats stats;
    stats.Kept = static_cast<std::int64_t>(n);
    const std::string header = tn::exporter::Header(stats, "0.1.0");
    start = Clock::now();
    tn::base::Result<std::string> path =
        tn::exporter::Write((dir / fmt::format("out-{}.yaml", n)).string(), header, *config);
    const double writeMs = msSince(start);
    if (!path) return std::fprintf(stderr, "%s\n", path.error().Text().c_str()), 1;

    const double peak = peakMiB();  // before the read-back below adds its own copies

    // The previous export as the next one reads it back for its change summary, and the
    // same with the whole loader check, as it was read before the line reader.
    start = Clock::now();
    const std::optional<std::vector<tn::check::ProxyPrint>> previous =
        tn::check::PreviousPrints(*path);
    const double previousMs = msSince(start);
    if (!previous || previous->size() != n) return std::fprintf(stderr, "read back failed\n"), 1;
    double previousCheckMs = 0;
    {
      start = Clock::now();
      tn::base::Result<std::string> text = tn::platform::ReadFile(*path, std::size_t{256} << 20);
      tn::check::Options collect;
      collect.CollectPrints = true;
      tn::base::Result<tn::check::Report> checked = tn::check::Check(*text, collect);
      previousCheckMs = msSince(start);
      if (!checked || checked->Prints != *previous)
        return std::fprintf(stderr, "the two readers differ\n"), 1;
    }

    std::printf("%7zu %8.2f %8.1f %9.1f %9.1f %9.1f %9.1f %7.2fx %8.1f %8.1f %9.1f\n", n,
                static_cast<double>(bytes) / 1e6, buildMs, marshalMs, writeMs, parseMs, loaderMs,
                ratio, previousMs, previousCheckMs, peak);
    phases = {{"build", buildMs},
              {"serialise", marshalMs},
              {"self-check and write", writeMs - marshalMs},
              {"one libyaml parse of the output", parseMs},
              {"previous output read back", previousMs}};
  }
  // For bench/run's phase table.
  for (const auto& [name, ms] : phases) std::printf("phase\t%s\t%.1f\n", name, ms);
  std::printf(
      "\nbuild, serialise = CPU time of the thread (steady on a busy machine); others: wall time.\n"
      "write* = exporter::Write: serialise while the loader check reads the text (libyaml on a\n"
      "thread of its own, packing its events for the checks on a third), then the temporary\n"
      "file is written and flushed, then the rename. loader = check::Check of the output alone\n"
      "(what --check costs); libyaml = one plain parse of it; both the best of nine, in turns;\n"
      "ratio = loader / libyaml, the median of the nine rounds' own (target: one parse plus a\n"
      "small constant).\n"
      "prev = check::PreviousPrints of the written file (read + line reader), what the next\n"
      "export spends on the change summary; prev* = the same file through the loader check with\n"
      "the proxies' prints collected, as it was read before;\n"
      "peak MiB = process peak resident size so far, before prev and prev*.\n");
  fs::remove_all(dir);
  return 0;
}
