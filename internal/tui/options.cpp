/*
 * Defines the export options form: nine labelled items plus a start button, the focus moving among
 * them, and its conversion back into checked settings. The constructor copies the export members
 * of the given settings into two text inputs and seven choice fields. Update sends each key to
 * focus movement, to toggle for the choice items, or to the focused text input, and returns Back
 * or Submit for the model to act on. Settings merges the edited values over a base and checks
 * them; View renders the rows from the same fields.
 */
#include "tui/options.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/strings.h"

namespace tn::tui {
namespace {

// Indexed by Item, one label for each item before kButton; View reads kLabels[i] only for i <
// kButton.
constexpr const char* kLabels[OptionsForm::kItemCount - 1] = {"输出文件",
                                                              "混合端口",
                                                              "分组",
                                                              "规则模板 (MRS)",
                                                              "写入 DNS 块（旧版）",
                                                              "允许局域网",
                                                              "Proxy 组加入 DIRECT",
                                                              "SSR 订阅",
                                                              "输出格式"};

// An optional sign, then decimal digits, nothing else.
bool parsePort(std::string_view s, std::int64_t& port) {
  // The sign is taken off here so only digits reach from_chars. "+8080" gives 8080; "-1" gives -1,
  // which Settings then rejects by range.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  // Fails on no digits or on a value too large for int64; the end check rejects trailing text such
  // as "80a".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  port = negative ? -v : v;
  return true;
}

// Marks the option equal to `marked`; e.g. choice({"select", "auto"}, "auto") gives "( ) select
// (•) auto" once the trailing separator is trimmed.
std::string choice(std::initializer_list<std::string_view> options, std::string_view marked) {
  std::string out;
  for (std::string_view o : options) {
    out += o == marked ? "(•) " : "( ) ";
    out += o;
    out += "  ";
  }
  return std::string(base::TrimSpace(out));
}

std::string checkBox(bool on) { return on ? "[x]" : "[ ]"; }

}  // namespace

std::string FormatLabel(const std::string& format) {
  return format == "inline" ? "单 YAML" : "MRS";
}

std::string TemplateLabel(const std::string& tmpl) { return tmpl == "lite" ? "Lite" : "默认"; }

OptionsForm::OptionsForm(const config::Settings& s)
    : group_(s.Group),
      template_(s.RuleTemplate),
      ssr_(s.SSRMode),
      format_(s.OutputFormat),
      dns_(s.DNS),
      allow_(s.AllowLan),
      direct_(s.IncludeDirect) {
  out_.Prompt = "";
  out_.CharLimit = 240;
  out_.Width = 50;
  out_.SetValue(s.Out);
  port_.Prompt = "";
  port_.CharLimit = 5;
  port_.Width = 8;
  // The port is shown as the decimal text of MixedPort.
  port_.SetValue(std::to_string(s.MixedPort));
  setFocus(kOut);
}

void OptionsForm::setFocus(int i) {
  // Wraps in both directions: with kItemCount 10, -1 becomes 9 (the button) and 10 becomes 0.
  focus_ = ((i % kItemCount) + kItemCount) % kItemCount;
  // Both inputs are blurred first, so at most the focused one takes focus afterwards.
  out_.Blur();
  port_.Blur();
  if (focus_ == kOut) out_.Focus();
  if (focus_ == kPort) port_.Focus();
}

void OptionsForm::toggle() {
  // Each two-valued field flips; a value matching neither side goes to the first result, e.g. a
  // group other than "select" becomes "select".
  switch (focus_) {
    case kGroup:
      group_ = group_ == "select" ? "auto" : "select";
      break;
    case kTemplate:
      template_ = template_ == "lite" ? "default" : "lite";
      break;
    case kDNS:
      dns_ = !dns_;
      break;
    case kAllowLan:
      allow_ = !allow_;
      break;
    case kDirect:
      direct_ = !direct_;
      break;
    case kSSR:
      ssr_ = ssr_ == "ss" ? "skip" : "ss";
      break;
    case kFormat:
      format_ = format_ == "inline" ? "mrs" : "inline";
      break;
    // The text inputs and the button have nothing to toggle.
    default:
      break;
  }
}

OptionsAction OptionsForm::Update(const Key& key) {
  const std::string& k = key.Name;
  const bool onInput = focus_ == kOut || focus_ == kPort;
  // Pasted keys skip every shortcut and reach only a focused text input, so pasted text never
  // toggles or moves focus.
  if (!key.Paste) {
    // Space and the arrows toggle only off the text inputs; on an input they fall through so the
    // input can use them.
    if (k == " " && !onInput) {
      toggle();
      return OptionsAction::None;
    }
    if ((k == "left" || k == "right") && !onInput) {
      toggle();
      return OptionsAction::None;
    }
    if (k == "tab") {
      setFocus(focus_ + 1);
      return OptionsAction::None;
    }
    if (k == "shift+tab") {
      setFocus(focus_ - 1);
      return OptionsAction::None;
    }
    // Esc and enter act from any item, including while typing in a text input.
    if (k == "esc") return OptionsAction::Back;
    if (k == "enter") return OptionsAction::Submit;
  }
  if (focus_ == kOut) out_.Update(key);
  if (focus_ == kPort) port_.Update(key);
  return OptionsAction::None;
}

base::Result<config::Settings> OptionsForm::Settings(const config::Settings& base,
                                                     const std::string& home) const {
  // Checked in order: blank path, then port, then Validate; the first failure is the error
  // returned.
  const std::string_view out = base::TrimSpace(out_.Value());
  if (out.empty()) return base::Fail("输出路径不能为空");
  std::int64_t port = 0;
  if (!parsePort(base::TrimSpace(port_.Value()), port) || port < 1 || port > 65535) {
    return base::Fail("端口必须是 1–65535 的整数");
  }
  // Starts from a copy of base so members the form does not edit keep their values.
  config::Settings s = base;
  s.Out = config::ExpandHome(out, home);
  s.MixedPort = port;
  s.Group = group_;
  s.OutputFormat = format_;
  s.RuleTemplate = template_;
  s.DNS = dns_;
  s.AllowLan = allow_;
  s.IncludeDirect = direct_;
  s.SSRMode = ssr_;
  if (base::Status ok = s.Validate(); !ok) return std::unexpected(ok.error());
  return s;
}

// Width and height are not used; every row is built at its natural length.
std::vector<Line> OptionsForm::View(int /*width*/, int /*height*/) const {
  std::vector<Line> out;
  out.push_back(Line{Span{"导出选项", Style::Title}});
  out.emplace_back();
  for (int i = 0; i < kButton; ++i) {
    const bool focused = focus_ == i;
    Line row{Span{focused ? "> " : "  "}, Span{kLabels[i], focused ? Style::Focus : Style::Dim},
             Span{"  "}};
    std::string value;
    switch (i) {
      case kOut:
      case kPort:
        // The text inputs supply their own spans, so value stays empty and no extra span is added
        // below.
        for (Span& s : (i == kOut ? out_ : port_).View()) row.push_back(std::move(s));
        break;
      case kGroup:
        value = choice({"select", "auto"}, group_);
        break;
      case kTemplate:
        // Compared by display label, so any template other than "lite" marks "默认".
        value = choice({"默认", "Lite"}, TemplateLabel(template_));
        break;
      case kDNS:
        value = checkBox(dns_);
        break;
      case kAllowLan:
        value = checkBox(allow_);
        break;
      case kDirect:
        value = checkBox(direct_);
        break;
      case kSSR:
        value = choice({"ss", "skip"}, ssr_);
        break;
      case kFormat:
        value = choice({"MRS", "单 YAML"}, FormatLabel(format_));
        break;
      default:
        break;
    }
    if (!value.empty()) row.push_back(Span{std::move(value)});
    out.push_back(std::move(row));
  }
  out.emplace_back();
  if (focus_ == kButton) {
    out.push_back(Line{Span{"> "}, Span{"[ 开始导出 ]", Style::Focus}});
  } else {
    out.push_back(Line{Span{"  [ 开始导出 ]"}});
  }
  if (!ErrText.empty()) {
    out.emplace_back();
    out.push_back(Line{Span{ErrText, Style::Error}});
  }
  out.emplace_back();
  return out;
}

}  // namespace tn::tui
