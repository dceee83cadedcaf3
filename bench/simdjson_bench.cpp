// Our list reader and normalisation against simdjson's on-demand reader feeding the same
// normalisation, on the generated 50,000-node lists: CPU time of decode + normalise of every
// list, and the peak resident memory of each side in a process of its own.
//
// simdjson (Debian libsimdjson-dev) is not a dependency of the project: it was measured and
// not taken (far from twice as fast as our reader for this job). The program is kept out of the
// build; to measure again:
//
//   apt-get install libsimdjson-dev
//   g++ -std=c++23 -O2 -march=native -Iinternal -Ibench bench/simdjson_bench.cpp bench/node_json.cpp
//       build/libtn_nodes.a build/libtn_model.a build/libtn_base.a -lsimdjson -lfmt -lutf8proc
//       -o build/simdjson_bench
//   build/simdjson_bench [--decode-only] [--side ours|simdjson] [--nodes N] [--reps R]
//
// Without --side, both sides run in turn in this process (times only) and then each side runs
// again in a child process of its own for its peak memory.

#include <simdjson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "nodes/normalize.h"
#include "node_json.h"

namespace {

// The kernel the on-demand reader is compiled for: the fastest one the compiler's target
// allows (so build this with -march=native), fallback otherwise.
#define TN_NAME_OF(x) #x
#define TN_NAME(x) TN_NAME_OF(x)
constexpr const char* kBuiltin = TN_NAME(SIMDJSON_BUILTIN_IMPLEMENTATION);

using tn::base::Json;
using tn::base::JsonView;
using tn::bench::GeneratedPlan;

// --decode-only: members are seen but no node is made, on both sides.
bool decodeOnly = false;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double peakRssMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

tn::model::Subscription subOf(const GeneratedPlan& p) {
  tn::model::Subscription sub;
  sub.ServiceID = p.ServiceID;
  sub.PlanName = p.PlanName;
  sub.PlanType = p.PlanType;
  return sub;
}

std::string typeOf(const GeneratedPlan& p) { return p.PlanType == "tls" ? "tls" : "ss"; }

// Our side, as the node request and the fetch run it.
std::size_t ours(std::vector<GeneratedPlan>& plans) {
  std::size_t nodes = 0;
  for (GeneratedPlan& p : plans) {
    auto list = tn::base::ParseListAnswer(p.Json, "nodes",
                                          {.FirstValueOnly = true, .LenientUtf8 = true});
    std::string().swap(p.Json);
    if (!list || !*list) std::exit(1);
    if (decodeOnly) {
      tn::base::MemberReader members;
      (*list)->Drain(
          [&](std::string_view object) {
            tn::nodes::NodeFields f;
            members.Start(object);
            std::string_view name;
            JsonView value;
            while (members.Next(name, value)) tn::nodes::AddNodeField(f, name, value);
            nodes += f.Password.Present;
          },
          [](std::size_t) {});
      continue;
    }
    nodes += tn::nodes::Normalize(std::move(**list), "ss", subOf(p)).Nodes.size();
  }
  return nodes;
}

// simdjson's side: the answer is copied into a padded buffer (simdjson reads past the end),
// each object's members are seen through the same views and normalised by the same code.
// Numbers keep their raw token. Lists and objects inside a node are kept as their text.
std::size_t simd(std::vector<GeneratedPlan>& plans) {
  namespace od = simdjson::ondemand;
  std::size_t nodes = 0;
  od::parser parser;
  for (GeneratedPlan& p : plans) {
    // The generated text has room past its end, as a body read into a buffer reserved with
    // simdjson's padding would; a copy is made only when it does not.
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view padded(p.Json.data(), p.Json.size(), p.Json.capacity());
    if (p.Json.capacity() - p.Json.size() < simdjson::SIMDJSON_PADDING) {
      copy.emplace(p.Json);
      padded = *copy;
    }
    const tn::model::Subscription sub = subOf(p);
    const std::string type = typeOf(p);
    tn::nodes::Normalized out;
    od::document doc = parser.iterate(padded);
    od::array list;
    if (doc.get_array().get(list) != simdjson::SUCCESS) std::exit(1);
    for (auto element : list) {
      od::object object;
      if (element.get_object().get(object) != simdjson::SUCCESS) {
        ++out.Skipped;
        continue;
      }
      tn::nodes::NodeFields f;
      for (auto field : object) {
        std::string_view name;
        if (field.unescaped_key().get(name) != simdjson::SUCCESS) std::exit(1);
        od::value v = field.value();
        JsonView view;
        view.Present = true;
        switch (v.type()) {
          case od::json_type::string:
            view.Kind = Json::Kind::String;
            if (v.get_string().get(view.Text) != simdjson::SUCCESS) std::exit(1);
            break;
          case od::json_type::number: {
            view.Kind = Json::Kind::Number;
            std::string_view token = v.raw_json_token();
            while (!token.empty() && (token.back() == ' ' || token.back() == '\n')) {
              token.remove_suffix(1);
            }
            view.Text = token;
            break;
          }
          case od::json_type::boolean:
            view.Kind = Json::Kind::Bool;
            view.Truth = v.get_bool();
            break;
          case od::json_type::null: break;
          case od::json_type::array: {
            view.Kind = Json::Kind::Array;
            od::array inner;
            if (v.get_array().get(inner) != simdjson::SUCCESS) std::exit(1);
            view.Text = inner.raw_json();
            break;
          }
          case od::json_type::object: {
            view.Kind = Json::Kind::Object;
            od::object inner;
            if (v.get_object().get(inner) != simdjson::SUCCESS) std::exit(1);
            view.Text = inner.raw_json();
            break;
          }
        }
        tn::nodes::AddNodeField(f, name, view);
      }
      if (decodeOnly) {
        out.Skipped += f.Password.Present;
      } else {
        tn::nodes::NormalizeNode(f, type, sub, out);
      }
    }
    nodes += decodeOnly ? static_cast<std::size_t>(out.Skipped) : out.Nodes.size();
    std::string().swap(p.Json);
  }
  return nodes;
}

struct Figures {
  double best = 1e9, median = 0;
  std::size_t nodes = 0;
};

Figures timeSide(bool simdSide, std::size_t count, int reps) {
  std::vector<double> times;
  Figures f;
  for (int i = 0; i < reps; ++i) {
    std::vector<GeneratedPlan> plans = tn::bench::GenerateNodeLists(count, 8);
    const double t0 = cpuSeconds();
    f.nodes = simdSide ? simd(plans) : ours(plans);
    times.push_back(cpuSeconds() - t0);
  }
  std::sort(times.begin(), times.end());
  f.best = times.front();
  f.median = times[times.size() / 2];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 50000;
  int reps = 7;
  std::string side;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--decode-only") {
      decodeOnly = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--nodes") count = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--side") side = argv[i + 1];
  }
  std::size_t bytes = 0;
  for (const GeneratedPlan& p : tn::bench::GenerateNodeLists(count, 8)) bytes += p.Json.size();
  const double mb = static_cast<double>(bytes) / (1 << 20);

  if (!side.empty()) {
    // One run for the peak: the generated text, then decode + normalise of each list.
    std::vector<GeneratedPlan> plans = tn::bench::GenerateNodeLists(count, 8);
    const double before = peakRssMB();
    const std::size_t nodes = side == "simdjson" ? simd(plans) : ours(plans);
    std::printf("  %-9s peak RSS %.1f MB (%.1f MB before decoding), %zu nodes\n", side.c_str(),
                peakRssMB(), before, nodes);
    return 0;
  }

  std::printf("simdjson %d.%d.%d, kernel %s\n", simdjson::SIMDJSON_VERSION_MAJOR,
              simdjson::SIMDJSON_VERSION_MINOR, simdjson::SIMDJSON_VERSION_REVISION,
              kBuiltin);
  std::printf("%zu nodes in 8 lists, %.1f MB of JSON; CPU time of %s, best and median of %d\n",
              count, mb, decodeOnly ? "decode alone (members seen, no node made)"
                                    : "decode + normalise", reps);
  // Alternating rounds, so that a busy machine weighs on both sides alike.
  Figures o, s;
  for (int round = 0; round < 2; ++round) {
    const Figures a = timeSide(false, count, reps), b = timeSide(true, count, reps);
    if (a.best < o.best) o = a;
    if (b.best < s.best) s = b;
  }
  std::printf("  ours      %6.1f ms best, %6.1f ms median, %6.0f MB/s, %zu nodes\n",
              o.best * 1e3, o.median * 1e3, mb / o.best, o.nodes);
  std::printf("  simdjson  %6.1f ms best, %6.1f ms median, %6.0f MB/s, %zu nodes\n",
              s.best * 1e3, s.median * 1e3, mb / s.best, s.nodes);
  std::printf("  ours / simdjson: %.2fx\n", o.best / s.best);
  std::fflush(stdout);
  if (decodeOnly) return 0;
  for (const char* which : {"ours", "simdjson"}) {
    if (fork() == 0) {
      execl("/proc/self/exe", argv[0], "--side", which, "--nodes", std::to_string(count).c_str(),
            static_cast<char*>(nullptr));
      _exit(1);
    }
    int status = 0;
    wait(&status);
  }
  return 0;
}
