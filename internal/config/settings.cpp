/*
 * Defaults, loading, checking and writing of settings.json, plus folder helpers. LoadSettings
 * reads the file and decodes it over a copy of the defaults with decodeSettings. It then fills
 * blank or out-of-range members with ApplyDefaults and runs Validate. ToJson and WriteJSON go the
 * other way, replacing the file through a temporary beside a link's target. DefaultPaths,
 * RulesetSearch and ExpandHome build locations from what the platform System reports.
 */
#include "config/settings.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/strings.h"
#include "config/jsonread.h"
#include "platform/files.h"

namespace tn::config {
namespace fs = std::filesystem;
using base::Fail;
using base::Json;

namespace {

// Built once through DefaultSettings. Members not set here keep the values a fresh Settings starts
// with.
Settings makeDefaults() {
  Settings s;
  s.BaseURL = TN_DEFAULT_BASE_URL;
  s.Out = "tarnhaven.yaml";
  s.MixedPort = 7890;
  s.Group = "select";
  s.OutputFormat = "mrs";
  s.RuleTemplate = "default";
  s.SSRMode = "ss";
  s.Concurrency = 4;
  s.TimeoutSeconds = 30;
  return s;
}

// ASCII-only tests, independent of the C locale.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a URL's host part may hold as they are (RFC 3986 reg-name and IP literals,
// plus the few that browsers pass through); anything else makes the URL unusable.
bool hostCharOK(char c) {
  // Bytes from 0x80 up pass unchecked, so UTF-8 host names are accepted. A '%' is allowed here
  // only because isHttpURL then demands two hex digits after it.
  if (isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

// True when `raw` is an absolute http or https URL with a host name.
bool isHttpURL(std::string_view raw) {
  // Any control character anywhere rejects the URL.
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const std::size_t colon = raw.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(raw[0])) return false;
  for (char c : raw.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string scheme = base::AsciiLower(raw.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;

  std::string_view rest = raw.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // An IP literal: "[::1]:8080" gives host "::1" and port "8080". Anything after ']' other than
  // ':' and a port rejects the URL.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    if (!after.empty()) port = after.substr(1);
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  for (char c : port) {
    if (!isDigit(c)) return false;
  }
  if (host.empty()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (!hostCharOK(host[i])) return false;
    // A percent escape needs two hex digits after it. With "a%4", i = 1 and i + 2 = 3 is not below
    // the size 3, so it is rejected.
    if (host[i] == '%' && (i + 2 >= host.size() || !isHex(host[i + 1]) || !isHex(host[i + 2]))) {
      return false;
    }
  }
  return true;
}

// Binds each settings.json name to its member. Names matching none are collected into `unknown`
// for the caller.
base::Status decodeSettings(std::string_view text, Settings& s, std::vector<std::string>& unknown) {
  const JsonField fields[] = {
      {"baseUrl", &s.BaseURL},
      {"subUser", &s.SubUser},
      {"out", &s.Out},
      {"mixedPort", &s.MixedPort},
      {"group", &s.Group},
      {"includeDirect", &s.IncludeDirect},
      {"outputFormat", &s.OutputFormat},
      {"ruleTemplate", &s.RuleTemplate},
      {"rulesetDir", &s.RulesetDir},
      {"dns", &s.DNS},
      {"allowLan", &s.AllowLan},
      {"ssrMode", &s.SSRMode},
      {"serviceIds", &s.ServiceIDs},
      {"concurrency", &s.Concurrency},
      {"timeoutSeconds", &s.TimeoutSeconds},
      {"raw", &s.Raw},
      {"include", &s.Include},
      {"exclude", &s.Exclude},
      {"rename", &s.Rename},
      {"deselected", &s.Deselected},
  };
  return DecodeObject(SkipBom(text), fields, &unknown);
}

}  // namespace

const Settings& DefaultSettings() {
  static const Settings defaults = makeDefaults();
  return defaults;
}

// Blank strings take their defaults. MixedPort is reset only at exactly 0, so a negative port
// survives and fails Validate. Concurrency and timeout below 1 are reset: "concurrency": 0 becomes
// 4, while 9 is kept and then fails Validate.
void Settings::ApplyDefaults() {
  const Settings& d = DefaultSettings();
  for (auto [field, def] :
       {std::pair{&BaseURL, &d.BaseURL}, std::pair{&Out, &d.Out}, std::pair{&Group, &d.Group},
        std::pair{&OutputFormat, &d.OutputFormat}, std::pair{&RuleTemplate, &d.RuleTemplate},
        std::pair{&SSRMode, &d.SSRMode}}) {
    if (base::IsBlank(*field)) *field = *def;
  }
  if (MixedPort == 0) MixedPort = d.MixedPort;
  if (Concurrency < 1) Concurrency = d.Concurrency;
  if (TimeoutSeconds < 1) TimeoutSeconds = d.TimeoutSeconds;
}

// Checks run in this order, so only the first broken member is reported.
base::Status Settings::Validate() const {
  if (!isHttpURL(BaseURL)) {
    return Fail(fmt::format("baseUrl 不是合法的 http(s) 地址: {}", base::Quote(BaseURL)));
  }
  if (MixedPort < 1 || MixedPort > 65535) {
    return Fail(fmt::format("mixedPort 超出范围: {}", MixedPort));
  }
  if (Group != "select" && Group != "auto") {
    return Fail(fmt::format("group 只能是 select / auto: {}", base::Quote(Group)));
  }
  if (RuleTemplate != "default" && RuleTemplate != "lite") {
    return Fail(fmt::format("ruleTemplate 只能是 default / lite: {}", base::Quote(RuleTemplate)));
  }
  if (OutputFormat != "mrs" && OutputFormat != "inline") {
    return Fail(fmt::format("outputFormat 只能是 mrs / inline: {}", base::Quote(OutputFormat)));
  }
  if (SSRMode != "ss" && SSRMode != "skip") {
    return Fail(fmt::format("ssrMode 只能是 ss / skip: {}", base::Quote(SSRMode)));
  }
  if (Concurrency < 1 || Concurrency > 8) {
    return Fail(fmt::format("concurrency 超出 1\u20138: {}", Concurrency));
  }
  if (TimeoutSeconds < 1) return Fail(std::string("timeoutSeconds 必须大于 0"));
  if (base::IsBlank(Out)) return Fail(std::string("out 不能为空"));
  return {};
}

// Without ServiceIDs, "serviceIds" holds a default-constructed Json rather than an array. Numbers
// are written from their decimal text, so every int64 value is written in full.
Json Settings::ToJson() const {
  Json ids;
  if (ServiceIDs) {
    ids = Json::MakeArray();
    for (const std::string& id : *ServiceIDs) ids.Push(Json::String(id));
  }
  Json rename = Json::MakeArray();
  for (const auto& [pattern, replacement] : Rename) {
    Json pair = Json::MakeArray();
    pair.Push(Json::String(pattern));
    pair.Push(Json::String(replacement));
    rename.Push(std::move(pair));
  }
  Json deselected = Json::MakeArray();
  for (const std::string& name : Deselected) deselected.Push(Json::String(name));
  const auto num = [](std::int64_t n) { return Json::Number(std::to_string(n)); };
  return Json::MakeObject({
      {"baseUrl", Json::String(BaseURL)},
      {"subUser", Json::Bool(SubUser)},
      {"out", Json::String(Out)},
      {"mixedPort", num(MixedPort)},
      {"group", Json::String(Group)},
      {"includeDirect", Json::Bool(IncludeDirect)},
      {"outputFormat", Json::String(OutputFormat)},
      {"ruleTemplate", Json::String(RuleTemplate)},
      {"rulesetDir", Json::String(RulesetDir)},
      {"dns", Json::Bool(DNS)},
      {"allowLan", Json::Bool(AllowLan)},
      {"ssrMode", Json::String(SSRMode)},
      {"serviceIds", std::move(ids)},
      {"concurrency", num(Concurrency)},
      {"timeoutSeconds", num(TimeoutSeconds)},
      {"raw", Json::String(Raw)},
      {"include", Json::String(Include)},
      {"exclude", Json::String(Exclude)},
      {"rename", std::move(rename)},
      {"deselected", std::move(deselected)},
  });
}

Paths DefaultPaths(const platform::System& sys) {
  // Without a folder from the platform the base is "." and the joined, cleaned folder is
  // plain "tnexport".
  fs::path root = "tnexport";
  // A failed or empty ConfigDir leaves the relative root.
  if (base::Result<fs::path> dir = sys.ConfigDir(); dir && !dir->empty()) root = *dir / "tnexport";
  return Paths{root.string(), (root / "settings.json").string(),
               (root / "credentials.json").string()};
}

// Candidate ruleset folders in order: beside the executable, one level above it, the working
// folder, then the per-user data folder. lexically_normal turns "bin/../ruleset" into "ruleset".
// Entries are not de-duplicated.
std::vector<std::string> RulesetSearch(const platform::System& sys) {
  std::vector<std::string> places;
  const auto add = [&](const fs::path& p) { places.push_back(p.lexically_normal().string()); };
  if (base::Result<fs::path> exe = sys.ExecutablePath(); exe && !exe->empty()) {
    const fs::path exeDir = exe->parent_path();
    add(exeDir / "ruleset");
    add(exeDir / ".." / "ruleset");
  }
  if (base::Result<fs::path> wd = sys.WorkingDir(); wd && !wd->empty()) add(*wd / "ruleset");
  // The service's own desktop client keeps its files under LOCALAPPDATA on Windows; other
  // systems have the per-user local data folder in its place.
  if (std::optional<std::string> local = sys.Getenv("LOCALAPPDATA")) {
    add(fs::path(*local) / "Tarnhaven" / "ruleset");
  } else if (base::Result<fs::path> data = sys.LocalDataDir(); data && !data->empty()) {
    add(*data / "Tarnhaven" / "ruleset");
  }
  return places;
}

// Only a leading "~/" is expanded; "~" alone and "~user" stay as they are. Trailing slashes of
// `home` are trimmed except for "/", so home "/home/a/" gives "/home/a/x" and home "/" gives "/x".
std::string ExpandHome(std::string_view path, std::string_view home) {
  if (home.empty() || !path.starts_with("~/")) return std::string(path);
  std::string out(home);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += path.substr(2);
  return out;
}

// A missing file that is not required yields the defaults with Found false. On any failure
// `partial` receives what was gathered so far.
base::Result<LoadedSettings> LoadSettings(const std::string& path, LoadedSettings* partial,
                                          bool required) {
  LoadedSettings result{DefaultSettings(), false, {}};
  const auto failWith = [&](std::unexpected<base::Error> e) {
    if (partial != nullptr) *partial = result;
    return e;
  };
  base::Result<std::string> text = platform::ReadFile(path, kConfigFileLimit);
  if (!text) {
    if (platform::IsNotFound(text.error()) && !required) return result;
    return failWith(Fail("读取 settings.json 失败", text.error()));
  }
  result.Found = true;
  // Decoding into a copy means result.Value still holds the defaults if decoding fails halfway.
  // The unknown names are cleared on such a failure, so a partial result never reports keys from a
  // file that did not parse.
  Settings decoded = DefaultSettings();
  if (base::Status s = decodeSettings(*text, decoded, result.UnknownKeys); !s) {
    result.UnknownKeys.clear();
    return failWith(Fail("解析 settings.json 失败", s.error()));
  }
  decoded.ApplyDefaults();
  result.Value = std::move(decoded);
  // After a failed Validate, `partial` holds the decoded, defaulted values and the unknown keys.
  if (base::Status s = result.Value.Validate(); !s) return failWith(Fail(s.error()));
  return result;
}

// Creates missing parent folders with 0700 and writes the value indented by two spaces, with a
// final newline.
base::Status WriteJSON(const std::string& path, const Json& value, platform::FileMode permission) {
  const fs::path target(path);
  if (target.has_parent_path()) {
    if (base::Status s = platform::MakeDirs(target.parent_path(), 0700); !s) return s;
  }
  const std::string bytes = base::WriteJson(value, {.Indent = 2}) + "\n";
  // The temporary file lies beside the file that a link at `path` points to.
  base::Result<fs::path> final = platform::FollowLinks(target);
  if (!final) return std::unexpected(final.error());
  const std::string prefix = final->filename().string() + ".tmp-";
  platform::RemoveStaleTemps(final->has_parent_path() ? final->parent_path() : fs::path("."),
                             [&](std::string_view name) {
                               return platform::IsTempName(name, prefix, "");
                             });
  return platform::ReplaceFile(final->string(), bytes,
                               {.TempPrefix = prefix,
                                .TempSuffix = "",
                                .Mode = permission,
                                .Sync = true});
}

}  // namespace tn::config
