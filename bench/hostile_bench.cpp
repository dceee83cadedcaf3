// Peak memory under hostile node answers: eight answers of 8 MiB each, read and normalised
// by eight threads at once as the fetch does at concurrency 8. Each shape runs in a child
// process of its own, so each peak is its own. The answer text counts in the peak, as the
// fetch holds it while reading.
//
//   hostile_bench [--answers N] [--mib M] [--tree]
//
// --tree reads each answer into one whole value first (ParseJson) instead of the list
// reader that the node request uses, for comparison.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "nodes/normalize.h"

namespace {

struct Shape {
  const char* name;
  std::string_view element;  // repeated, comma-separated, inside "[...]"
  const char* prefix = "";   // text before the list
  const char* suffix = "";   // text after it
};

std::string answer(const Shape& s, std::size_t bytes) {
  std::string out = s.prefix;
  out += '[';
  while (out.size() + s.element.size() + 2 < bytes) {
    out += s.element;
    out += ',';
  }
  out += s.element;
  out += ']';
  out += s.suffix;
  return out;
}

struct Outcome {
  std::int64_t skipped = 0, warnings = 0, nodes = 0;
};

Outcome readOne(std::string body, bool tree) {
  tn::model::Subscription sub;
  sub.ServiceID = "1";
  sub.PlanName = "hostile";
  sub.PlanType = "shadowsocks";
  tn::nodes::Normalized n;
  if (tree) {
    tn::base::Result<tn::base::Json> doc =
        tn::base::ParseJson(body, {.FirstValueOnly = true, .LenientUtf8 = true});
    std::string().swap(body);
    if (!doc) return {};
    tn::base::Json::Array raw;
    if (doc->IsArray()) raw = std::move(doc->Items());
    for (auto& [name, value] : doc->Members()) {
      if (name == "nodes") raw = std::move(value.Items());
    }
    n = tn::nodes::Normalize(std::move(raw), "ss", sub);
  } else {
    auto list = tn::base::ParseListAnswer(body, "nodes",
                                          {.FirstValueOnly = true, .LenientUtf8 = true});
    std::string().swap(body);
    if (!list || !*list) return {};
    n = tn::nodes::Normalize(std::move(**list), "ss", sub);
  }
  return {n.Skipped, static_cast<std::int64_t>(n.Warnings.size()),
          static_cast<std::int64_t>(n.Nodes.size())};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t answers = 8, mib = 8;
  bool tree = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--tree") tree = true;
    else if (flag == "--answers" && i + 1 < argc) answers = std::strtoull(argv[++i], nullptr, 10);
    else if (flag == "--mib" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
  }
  const Shape kShapes[] = {
      {"[0,0,...]", "0"},
      {"[{},{},...]", "{}"},
      {"[[],[],...]", "[]"},
      {"[\"\",\"\",...]", "\"\""},
      {"[{\"a\":0},...]", "{\"a\":0}"},
      {"{\"x\":[0,...],\"nodes\":[]}", "0", "{\"x\":", ",\"nodes\":[]}"},
  };
  const std::size_t bytes = mib << 20;
  std::printf("%zu answers of %zu MiB read at once (%s); peak RSS of the whole process:\n",
              answers, mib, tree ? "whole-value reader" : "list reader");
  for (const Shape& s : kShapes) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      // The answers exist only while they are read, as the fetch receives them.
      std::vector<std::thread> threads;
      std::vector<Outcome> outcomes(answers);
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < answers; ++i) {
        threads.emplace_back([&, i] { outcomes[i] = readOne(answer(s, bytes), tree); });
      }
      for (std::thread& t : threads) t.join();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      std::printf("  %-26s %9lld skipped %9lld warnings  %7.0f ms", s.name,
                  static_cast<long long>(outcomes[0].skipped),
                  static_cast<long long>(outcomes[0].warnings), ms);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    rusage ru{};
    wait4(child, &status, 0, &ru);
    const double peak = static_cast<double>(ru.ru_maxrss) / 1024.0;
    std::printf("  peak %6.0f MB = %.1fx the answers\n", peak,
                peak / static_cast<double>(answers * mib));
  }
  return 0;
}
