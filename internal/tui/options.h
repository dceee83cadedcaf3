#pragma once
// The export options form: the export members of the working settings, edited before an
// export. Pure: no terminal, no threads, no clock.

#include <string>
#include <vector>

#include "base/error.h"
#include "config/settings.h"
#include "tui/frame.h"
#include "tui/key.h"
#include "tui/textinput.h"

namespace tn::tui {

/// What a key on the form asks of the application model.
enum class OptionsAction {
  None,
  Back,    ///< "esc": back to the node browser; nothing is kept or saved
  Submit,  ///< "enter" on any item: call Settings(base); on success export, else show ErrText
};

/// "单 YAML" for the format "inline", "MRS" for any other.
std::string FormatLabel(const std::string& format);
/// "Lite" for the template "lite", "默认" for any other.
std::string TemplateLabel(const std::string& tmpl);

class OptionsForm {
 public:
  /// Focus numbers of the ten items, in focus order.
  enum Item {
    kOut,
    kPort,
    kGroup,
    kTemplate,
    kDNS,
    kAllowLan,
    kDirect,
    kSSR,
    kFormat,
    kButton,
    kItemCount
  };

  /// A form filled in from `settings`, the output path focused.
  explicit OptionsForm(const config::Settings& settings);

  /// Handles one key (ctrl+c is the caller's).
  OptionsAction Update(const Key& key);

  /// `base` with the form's values, checked: "输出路径不能为空" for a blank path, then
  /// "端口必须是 1–65535 的整数" for a port that is not a decimal integer in 1..65535, then
  /// the settings' own validation message. Path and port are used trimmed; a leading "~/"
  /// of the path is `home` (when not empty).
  base::Result<config::Settings> Settings(const config::Settings& base,
                                          const std::string& home = {}) const;

  /// The body: title, the nine items, the button, and ErrText when set. One Line per line of
  /// text; the final line break gives a last empty Line.
  std::vector<Line> View(int width, int height) const;

  /// The error shown below the form; empty when there is none.
  std::string ErrText;

  int Focus() const { return focus_; }
  const TextInput& Out() const { return out_; }
  const TextInput& Port() const { return port_; }
  const std::string& Group() const { return group_; }
  const std::string& Template() const { return template_; }
  const std::string& SSR() const { return ssr_; }
  const std::string& Format() const { return format_; }
  bool DNS() const { return dns_; }
  bool AllowLan() const { return allow_; }
  bool Direct() const { return direct_; }

 private:
  void setFocus(int i);
  void toggle();

  TextInput out_;
  TextInput port_;
  int focus_ = 0;
  std::string group_;
  std::string template_;
  std::string ssr_;
  std::string format_;
  bool dns_ = false;
  bool allow_ = false;
  bool direct_ = false;
};

}  // namespace tn::tui
