#include "export/yaml.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <system_error>
#include <utility>

#include "base/strings.h"
#include "base/viewmap.h"
#include "platform/files.h"

namespace tn::exporter {
namespace fs = std::filesystem;
namespace {

// ---- Loader check and comparison with the previous file --------------------------------

// Our own proxies as the check read them back: exactly `want` of them, each complete and
// uniquely named. `repeated`: the check found a repeated name (of a proxy or a group), and
// only then are the names compared here, for the message that names the proxy.
base::Status sameProxies(const std::vector<check::ProxyPrint>& back, std::size_t want,
                         bool repeated) {
  if (back.size() != want) {
    return base::Fail(fmt::format("YAML 自检失败: proxies 数量 {} != {}", back.size(), want));
  }
  for (const check::ProxyPrint& p : back) {
    if (!p.Complete) {
      return base::Fail(fmt::format("YAML 自检失败: 节点字段不完整 ({})", base::Quote(p.Name)));
    }
  }
  if (!repeated) return {};
  base::ViewMap<bool> seen(want);
  for (const check::ProxyPrint& p : back) {
    if (std::exchange(seen[p.Name], true)) {
      return base::Fail(fmt::format("YAML 自检失败: 节点名重复 {}", base::Quote(p.Name)));
    }
  }
  return {};
}

// Runs the check on the text with the options given.
using CheckRun = std::function<base::Result<check::Report>(const check::Options&)>;

// Checks the whole content (read by `read`) as the client would load it from the output's
// folder, and reads the proxies of the file it replaces meanwhile. `want`, for a
// configuration we serialised ourselves, is the number of proxies it holds: the proxies
// read back must match it. `passed` is called once the text has passed, before the
// comparison with the old file.
base::Status loaderCheck(const fs::path& target, const CheckRun& read,
                         std::optional<std::size_t> want, const WriteOptions& options,
                         WriteReport* report, const std::function<void()>& passed = {}) {
  std::optional<PreviousOutput> ownReading;
  PreviousOutput* previous = options.Previous;
  if (report != nullptr && previous == nullptr) previous = &ownReading.emplace(target.string());
  base::Result<check::Report> checked =
      read({.Home = target.parent_path(),
            .RulesetSource = options.RulesetSource,
            .CollectPrints = report != nullptr || want.has_value(),
            .End = options.End});
  std::optional<check::Baseline> before;
  if (report != nullptr) before = previous->Take();
  if (!checked) return base::Fail("YAML 自检失败", checked.error());
  const auto problem = [&](const check::Finding& f) {
    std::string text = check::FormatFinding(f);
    if (const std::size_t n = checked->Problems(); n > 1) text += fmt::format("（另有 {} 个问题）", n - 1);
    return base::Fail("YAML 自检失败", base::Error(std::move(text)));
  };
  // A text that is no mapping, or whose reading stopped (an alias, the depth), has no
  // sections to count.
  const auto stopped = std::find_if(checked->Findings.begin(), checked->Findings.end(),
                                    [](const check::Finding& f) {
                                      return f.Code == "top-level" || f.Code == "yaml";
                                    });
  if (stopped != checked->Findings.end()) return problem(*stopped);
  if (want) {
    const bool repeated =
        std::any_of(checked->Findings.begin(), checked->Findings.end(),
                    [](const check::Finding& f) { return f.Code == "duplicate-name"; });
    if (base::Status s = sameProxies(checked->Prints, *want, repeated); !s) return s;
  } else {
    if (checked->ProxyEntries == 0) return base::Fail("YAML 自检失败: 缺少 proxies");
    if (checked->RuleEntries == 0) return base::Fail("YAML 自检失败: 缺少 rules");
  }
  const auto first = std::find_if(checked->Findings.begin(), checked->Findings.end(),
                                  [](const check::Finding& f) { return f.Level == check::Severity::Problem; });
  if (first != checked->Findings.end()) return problem(*first);
  if (passed) passed();
  if (report != nullptr) {
    report->Warnings = checked->Warnings();
    if (before) report->Changes = check::Compare(*before, checked->Prints);
  }
  return {};
}

// ---- Atomic replacement ----------------------------------------------------------------

constexpr char kTempPrefix[] = ".tnexport-";
constexpr char kTempSuffix[] = ".tmp";

// The serialised text is handed to the check in pieces of at least this much.
constexpr std::size_t kPublishEvery = std::size_t{64} << 10;

// Writes the whole of `text` while the check reads it, publishing what is written as it
// goes; `text` must not move meanwhile.
using Producer = std::function<void(check::GrowingText&)>;

// Checks the output path and writes the content to a temporary file beside the file it
// replaces. A link at the path is followed; an existing file keeps its permission bits and
// a new one gets 0600. `text` is the content; when `produce` is set it is still to be
// written by it, about `sizeHint` bytes, and the check reads it meanwhile. `commitEarly`:
// the file goes into place as soon as the check has passed, while the check compares the
// new proxies with the old file's (the PendingOutput returned then has nothing left to do).
base::Result<PendingOutput> stage(const std::string& out, const std::string& text,
                                  const Producer& produce, std::size_t sizeHint,
                                  std::optional<std::size_t> want, const OutputRules& rules,
                                  const WriteOptions& options, WriteReport* report,
                                  bool commitEarly = false) {
  base::Result<fs::path> cleaned = platform::AbsoluteClean(fs::path(out));
  if (!cleaned) return std::unexpected(cleaned.error());
  const fs::path target = *cleaned;
  const std::string abs = target.string();

  if (!options.DryRun) {
    if (base::Status s = platform::MakeDirs(target.parent_path(), 0755); !s) {
      return base::Fail("创建目录失败", s.error());
    }
  }
  // The root folder itself.
  if (!target.has_filename()) return base::Fail(fmt::format("输出路径是目录: {}", abs));
  // A path that cannot be looked up (no permission) is left to the write to report.
  if (base::Result<platform::Entry> e = platform::Lookup(target); e) {
    if (e->What == platform::Entry::Kind::Directory) {
      return base::Fail(fmt::format("输出路径是目录: {}", abs));
    }
    // A device, FIFO or socket would be replaced by a plain file (as root, even /dev/null).
    if (e->What == platform::Entry::Kind::Other) {
      return base::Fail(fmt::format("输出路径不是普通文件: {}", abs));
    }
  }
  for (const std::string& own : rules.OwnFiles) {
    if (!own.empty() && platform::SameFile(target, own)) {
      return base::Fail(fmt::format("输出路径是本程序的配置文件: {}", abs));
    }
  }

  check::GrowingText growing;
  const CheckRun read = [&](const check::Options& o) {
    return produce ? check::Check(growing, sizeHint, o) : check::Check(text, o);
  };
  // Whether the check has passed, known before it has compared the new proxies with the old
  // file's: set once, by the check's thread.
  std::promise<bool> verdict;
  std::future<bool> passed = verdict.get_future();
  // A text still to be written is checked on a thread of its own while it is written.
  std::future<base::Status> checking;
  if (produce) {
    try {
      checking = std::async(std::launch::async, [&] {
        struct Decide {
          std::promise<bool>& verdict;
          bool done = false;
          void operator()(bool ok) {
            if (!std::exchange(done, true)) verdict.set_value(ok);
          }
          ~Decide() { (*this)(false); }  // no verdict by the end, on every way out: failed
        } decide{verdict};
        return loaderCheck(target, read, want, options, report, [&] { decide(true); });
      });
    } catch (const std::system_error&) {
      // No thread to be had: the text is written first and checked after.
    }
    struct Finish {
      check::GrowingText& text;
      ~Finish() { text.Finish(); }  // on every way out: the check must not wait forever
    } finish{growing};
    produce(growing);
  }
  const auto awaitCheck = [&] {
    return checking.valid() ? checking.get() : loaderCheck(target, read, want, options, report);
  };
  const std::string_view bytes = text;

  if (options.DryRun) {
    if (base::Status s = awaitCheck(); !s) return std::unexpected(s.error());
    return PendingOutput(abs, std::nullopt);
  }
  // The temporary file is written and flushed while the check runs: a check that fails
  // drops it again, and only a passed check lets Commit rename it into place.
  const auto write = [&]() -> base::Result<platform::PendingFile> {
    base::Result<fs::path> final = platform::FollowLinks(target);
    if (!final) return std::unexpected(final.error());
    platform::RemoveStaleTemps(final->parent_path(), [](std::string_view name) {
      return platform::IsTempName(name, kTempPrefix, kTempSuffix);
    });
    platform::AtomicWrite how;
    how.TempPrefix = kTempPrefix;
    how.TempSuffix = kTempSuffix;
    how.Mode = 0600;
    how.KeepMode = true;
    how.Sync = true;
    return platform::PendingFile::Write(target, bytes, how);
  };
  std::future<base::Result<platform::PendingFile>> written;
  try {
    written = std::async(std::launch::async, write);
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
  }
  // Early, the file goes into place while the check still compares.
  const bool early = commitEarly && checking.valid() && passed.get();
  base::Status checked = early ? base::Status{} : awaitCheck();
  base::Result<platform::PendingFile> file = written.valid() ? written.get() : write();
  if (!checked) return std::unexpected(checked.error());
  if (!file) return std::unexpected(file.error());
  if (!early) return PendingOutput(abs, std::move(*file));
  if (options.Stop.stop_requested()) return base::Fail("已取消", base::Cancelled{false});
  PendingOutput pending(abs, std::move(*file));
  if (base::Status s = pending.Commit(); !s) return std::unexpected(s.error());
  if (base::Status s = checking.get(); !s) return std::unexpected(s.error());
  return PendingOutput(abs, std::nullopt);  // in place already
}

base::Result<std::string> commit(base::Result<PendingOutput> pending) {
  if (!pending) return std::unexpected(pending.error());
  if (base::Status s = pending->Commit(); !s) return std::unexpected(s.error());
  return pending->Path();
}

}  // namespace

PreviousOutput::PreviousOutput(const std::string& out) {
  base::Result<fs::path> target = platform::AbsoluteClean(fs::path(out));
  if (!target) return;
  const auto read = [path = *target]() -> std::optional<check::Baseline> {
    std::optional<std::vector<check::ProxyPrint>> proxies = check::PreviousPrints(path);
    if (!proxies) return std::nullopt;
    return check::Baseline(std::move(*proxies));
  };
  try {
    reading_ = std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    read_ = read();  // no thread to be had
  }
}

PreviousOutput::~PreviousOutput() {
  if (reading_.valid()) reading_.wait();
}

std::optional<check::Baseline> PreviousOutput::Take() {
  if (reading_.valid()) read_ = reading_.get();
  std::optional<check::Baseline> taken = std::move(read_);
  read_.reset();  // a second call gets nothing, never a list moved from
  return taken;
}

PendingOutput::PendingOutput(std::string path, std::optional<platform::PendingFile> file)
    : path_(std::move(path)), file_(std::move(file)) {}

base::Status PendingOutput::Commit() {
  if (!file_) return {};
  if (base::Status s = file_->Commit(); !s) return base::Fail("替换输出文件失败", s.error());
  // The rename is done; a folder that cannot be flushed does not undo it.
  (void)platform::SyncDir(file_->Target().parent_path());
  return {};
}

std::string LocalTimeRfc3339(std::time_t t) {
  const platform::LocalTime local = platform::ToLocalTime(t);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local.Fields);
  std::string out(buf, n);
  const long offset = local.OffsetSeconds;
  if (offset == 0) {
    out.push_back('Z');
  } else {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

std::string Header(const model::Stats& stats, std::string_view version) {
  return fmt::format(
      "# Generated by tnexport {} at {}\n# nodes: {} (ss={}, tls={})  skipped={} duplicated={}\n",
      version, LocalTimeRfc3339(std::time(nullptr)), stats.Kept, stats.TypeSS, stats.TypeTLS,
      stats.Skipped, stats.Duplicated);
}

namespace {

base::Result<PendingOutput> prepareWrite(const std::string& out, const std::string& header,
                                         clash::Config config, const OutputRules& rules,
                                         const WriteOptions& options, WriteReport* report,
                                         bool commitEarly) {
  if (config.Proxies.empty()) return base::Fail("没有可写入的节点");
  // Serialised once, right behind the header: the bytes checked are the bytes written. The
  // check reads the text while it is written, so the room for the longest text the records
  // can make is taken first, and the text never moves (only the pages written are used).
  std::string content;
  content.reserve(header.size() + clash::YamlSizeLimit(config));
  content.append(header);
  const std::size_t proxies = config.Proxies.size();
  const std::size_t hint = header.size() + clash::YamlSizeHint(config);
  const Producer produce = [&](check::GrowingText& growing) {
    std::size_t published = 0;
    const auto publish = [&] {
      growing.Publish(content.data(), content.size());
      published = content.size();
    };
    clash::AppendYaml(content, config, [&] {
      if (content.size() - published >= kPublishEvery) publish();
    });
    // The rules come last, and nothing after the groups has been published yet.
    if (options.End != nullptr && std::string_view(content).ends_with(options.End->Text)) {
      growing.MarkEnd(content.size() - options.End->Text.size());
    }
    publish();
    config = {};  // the rest of the check needs the text alone
  };
  return stage(out, content, produce, hint, proxies, rules, options, report, commitEarly);
}

}  // namespace

base::Result<PendingOutput> PrepareWrite(const std::string& out, const std::string& header,
                                         clash::Config config, const OutputRules& rules,
                                         const WriteOptions& options, WriteReport* report) {
  return prepareWrite(out, header, std::move(config), rules, options, report, false);
}

base::Result<PendingOutput> PrepareWriteText(const std::string& out, std::string text,
                                             const std::string& header,
                                             const OutputRules& rules,
                                             const WriteOptions& options, WriteReport* report) {
  // The header goes in front within the text's own memory, which is not copied. A template
  // saved with a byte-order mark loses it: behind the header the mark would stand in the
  // middle of the text, where the YAML reader ends the document before the rest.
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.replace(0, 3, header);
  } else {
    text.insert(0, header);
  }
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return stage(out, text, {}, 0, std::nullopt, rules, options, report);
}

base::Result<std::string> Write(const std::string& out, const std::string& header,
                                clash::Config config, const OutputRules& rules,
                                const WriteOptions& options, WriteReport* report) {
  // Nothing is staged for later here: the file goes into place once the check has passed.
  return commit(prepareWrite(out, header, std::move(config), rules, options, report, true));
}

base::Result<std::string> WriteText(const std::string& out, std::string text,
                                    const std::string& header, const OutputRules& rules,
                                    const WriteOptions& options, WriteReport* report) {
  return commit(PrepareWriteText(out, std::move(text), header, rules, options, report));
}

}  // namespace tn::exporter
