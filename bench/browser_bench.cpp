// One key press in the node browser with a large account: the key handled and the screen body
// rendered, as the event loop does for every key. Prints the median and the 99th percentile
// per kind of key, and the UI thread's part of Enter on the options form and of installing a
// fetched result (each must stay well inside one frame at 60 Hz).
//
//   browser_bench [--nodes N] [--reps R]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/service.h"
#include "config/settings.h"
#include "model/types.h"
#include "tui/browser.h"
#include "tui/model.h"

namespace {

using Clock = std::chrono::steady_clock;
using tn::tui::Browser;
using tn::tui::Key;

constexpr int kWidth = 120;
constexpr int kHeight = 40;

std::shared_ptr<const tn::backend::FetchResult> makeResult(int count) {
  static constexpr const char* kPlaces[] = {"香港", "日本 东京", "新加坡",      "美国 洛杉矶",
                                            "台湾", "韩国 首尔", "Deutschland", "United Kingdom"};
  static constexpr const char* kCodes[] = {"HK", "JP", "SG", "US", "TW", "KR", "DE", "UK"};
  auto res = std::make_shared<tn::backend::FetchResult>();
  constexpr int kPlans = 10;
  for (int p = 0; p < kPlans; ++p) {
    tn::model::Subscription sub;
    sub.ServiceID = "svc-" + std::to_string(p);
    sub.PlanName = "Plan " + std::to_string(p);
    res->Subscriptions.push_back(sub);
    tn::model::Bandwidth bw;
    bw.ServiceID = sub.ServiceID;
    bw.Download = 13'000'000'000LL + p;
    bw.Allowance = 107'374'182'400LL;
    res->Bandwidth.push_back(bw);
  }
  res->Nodes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int place = i % 8;
    const int plan = (i / 8) % kPlans;
    tn::model::Node n;
    n.ServiceID = res->Subscriptions[static_cast<std::size_t>(plan)].ServiceID;
    n.PlanName = res->Subscriptions[static_cast<std::size_t>(plan)].PlanName;
    n.Type = i % 3 == 0 ? "tls" : "ss";
    n.Host = std::string(kCodes[place]) + "-" + std::to_string(i) + ".edge.example.net";
    n.Port = 10000 + i % 50000;
    n.Password = "secret-" + std::to_string(i);
    n.Cipher = "chacha20-ietf-poly1305";
    n.Alias = std::string(kPlaces[place]) + " " + kCodes[place] + " " + std::to_string(i % 997) +
              (i % 5 == 0 ? " IPLC" : "");
    n.Group = "Group " + std::to_string(i % 17);
    n.Location = kCodes[place];
    n.UniqueID = "u" + std::to_string(i);
    res->Nodes.push_back(std::move(n));
  }
  return res;
}

// The thread's own CPU time: on a shared machine the wall clock also counts the time the
// scheduler gives to other processes.
double cpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Figures {
  double p50 = 0, p99 = 0, cpu50 = 0, cpu99 = 0;
};

double quantile(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Times `reps` presses: `setup` (untimed) prepares each one, then the key and the frame.
Figures timeKeys(Browser& b, int reps, const std::function<Key(int)>& key,
                 const std::function<void(int)>& setup = {}) {
  std::vector<double> wall, cpu;
  wall.reserve(static_cast<std::size_t>(reps));
  cpu.reserve(static_cast<std::size_t>(reps));
  std::size_t sink = 0;
  for (int i = 0; i < reps; ++i) {
    if (setup) setup(i);
    const Key k = key(i);
    const double cpuStart = cpuMicros();
    const Clock::time_point start = Clock::now();
    b.Update(k);
    sink += b.View(kWidth, kHeight).size();
    wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    cpu.push_back(cpuMicros() - cpuStart);
  }
  if (sink == 0) std::puts("");
  return {quantile(wall, 0.5), quantile(wall, 0.99), quantile(cpu, 0.5), quantile(cpu, 0.99)};
}

void print(const char* what, const Figures& f) {
  std::printf("  %-36s p50 %7.3f ms  p99 %7.3f ms   (cpu p50 %7.3f  p99 %7.3f)\n", what,
              f.p50 / 1000, f.p99 / 1000, f.cpu50 / 1000, f.cpu99 / 1000);
}

// What the UI thread does for Enter on the options form (the export gets the rows of the
// selected nodes; the nodes are copied on the export's thread) and for a fetched result
// (installing the index made on the fetch's thread, dropping the previous result), each up
// to the next frame. Every node is selected; each round has a fresh result.
void uiThreadSteps(int nodes) {
  tn::tui::Options o;
  o.Settings = tn::config::DefaultSettings();
  o.Settings.Out = "/tmp/browser-bench.yaml";
  o.Credentials.Username = "user@example.com";
  o.Credentials.Password = "secret";
  tn::tui::AppModel m(std::move(o));
  m.Update(tn::tui::Resize{kWidth, kHeight});
  constexpr int kRounds = 12;
  std::vector<double> enter, install, enterCpu, installCpu;
  std::uint64_t seq = 0;
  const auto timed = [&](const tn::tui::Msg& msg, std::vector<double>& wall,
                         std::vector<double>& cpu) {
    const double cpuStart = cpuMicros();
    const Clock::time_point start = Clock::now();
    tn::tui::Cmds cmds = m.Update(msg);
    const std::size_t rows = m.View().size();
    wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    cpu.push_back(cpuMicros() - cpuStart);
    if (rows == 0) std::puts("");
    // The driver hands Discard's data to a worker thread: here it is let go after the timing.
    cmds.clear();
  };
  for (const tn::tui::Cmd& c : m.Update(Key{"enter"})) {  // log in
    if (const auto* f = std::get_if<tn::tui::StartFetch>(&c)) seq = f->Seq;
  }
  for (int round = 0; round < kRounds; ++round) {
    auto fresh = makeResult(nodes);
    auto index = tn::tui::IndexResult(fresh);  // on the fetch's thread
    tn::tui::FetchDone done{seq, std::move(fresh), std::move(index)};
    timed(done, install, installCpu);
    m.Update(Key{"e"});
    timed(Key{"enter"}, enter, enterCpu);
    m.Update(tn::tui::ExportDone{std::string("/tmp/browser-bench.yaml"), {}});
    for (const tn::tui::Cmd& c : m.Update(Key{"r"})) {  // the next fetch
      if (const auto* f = std::get_if<tn::tui::StartFetch>(&c)) seq = f->Seq;
    }
  }
  print("Enter on the options form (UI thread)",
        {quantile(enter, 0.5), quantile(enter, 0.99), quantile(enterCpu, 0.5),
         quantile(enterCpu, 0.99)});
  print("install a fetched result (UI thread)",
        {quantile(install, 0.5), quantile(install, 0.99), quantile(installCpu, 0.5),
         quantile(installCpu, 0.99)});
}

void search(Browser& b, const std::string& text) {
  b.Update(Key{"/"});
  b.Update(Key{text, true});
  b.Update(Key{"enter"});
}

}  // namespace

int main(int argc, char** argv) {
  int nodes = 50'000;
  int reps = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--nodes") nodes = std::atoi(argv[i + 1]);
    if (flag == "--reps") reps = std::atoi(argv[i + 1]);
  }
  nodes = std::max(nodes, 1);
  reps = std::max(reps, 1);

  const auto res = makeResult(nodes);
  Browser b;
  const double cpuStart = cpuMicros();
  const Clock::time_point start = Clock::now();
  auto index = tn::tui::IndexResult(res);
  const double applyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double applyCpuMs = (cpuMicros() - cpuStart) / 1000;
  b.Install(std::move(index));
  b.View(kWidth, kHeight);
  std::printf("browser_bench: %d nodes, %d presses per kind, %dx%d screen\n", nodes, reps, kWidth,
              kHeight);
  std::printf("  %-36s %.1f ms (cpu %.1f ms), once per fetch\n", "index the result (fetch thread)",
              applyMs, applyCpuMs);
  uiThreadSteps(nodes);

  print("move (j / k)", timeKeys(b, reps, [](int i) { return Key{i % 40 < 20 ? "j" : "k"}; }));
  print("select (space)", timeKeys(b, reps, [](int) { return Key{" "}; }));

  b.Update(Key{"t"});  // "ss" only: two thirds of the nodes
  print("\"a\" / \"n\" under the type filter",
        timeKeys(b, reps, [](int i) { return Key{i % 2 == 0 ? "n" : "a"}; }));
  b.Update(Key{"t"});
  b.Update(Key{"t"});

  // Queries typed from the start, character by character; between two queries the input is
  // emptied (untimed). Each query differs from the ones before it.
  std::vector<std::string> queries;
  for (const char* code : {"hk ", "jp ", "sg ", "us ", "tw ", "kr ", "de ", "uk "}) {
    for (int n = 1; n < 100; ++n) queries.push_back(code + std::to_string(n));
  }
  std::vector<Key> typed;
  std::vector<bool> first;
  for (std::size_t q = 0; typed.size() < static_cast<std::size_t>(reps); ++q) {
    const std::string& text = queries[(q * 37) % queries.size()];
    for (std::size_t c = 0; c < text.size(); ++c) {
      typed.push_back(Key{text.substr(c, 1)});
      first.push_back(c == 0);
    }
  }
  b.Update(Key{"/"});
  print("type a search character",
        timeKeys(
            b, reps, [&](int i) { return typed[static_cast<std::size_t>(i)]; },
            [&](int i) {
              if (first[static_cast<std::size_t>(i)]) b.Update(Key{"ctrl+u"});
            }));
  print("delete a search character", timeKeys(
                                         b, reps, [](int) { return Key{"backspace"}; },
                                         [&](int) {
                                           b.Update(Key{"end"});
                                           b.Update(Key{"x"});
                                         }));
  // A filter change during a search walks every node once (eleven subscription states are
  // more than the browser keeps lists for).
  b.Update(Key{"ctrl+u"});
  b.Update(Key{"x"});
  b.Update(Key{"enter"});
  b.Update(Key{"esc"});
  search(b, "edge");
  print("next subscription (s), searching", timeKeys(b, reps, [](int) { return Key{"s"}; }));
  return 0;
}
