#pragma once
// The node rules form: include, exclude and rename patterns over node names, each with how
// many of the fetched nodes it keeps, counted again as the user types. Pure: no terminal, no
// threads, no clock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/service.h"
#include "base/error.h"
#include "config/settings.h"
#include "nodes/filter.h"
#include "tui/frame.h"
#include "tui/key.h"
#include "tui/textinput.h"

namespace tn::tui {

/// What a key on the rules form asks of the application model.
enum class RulesAction {
  None,
  Back,   ///< "esc": back to the node browser; the rules stay as they were
  Apply,  ///< "enter": call Rules(); on success apply them, else show ErrText
};

/// The names the form gives its rules in error messages.
config::RuleOrigins FormRuleOrigins();

/// "3,201": an integer with a comma between groups of three digits.
std::string GroupDigits(std::int64_t n);

class RulesForm {
 public:
  /// A form filled in from the settings' rules (one rename pair a row, "RE=>TEXT", and an
  /// empty row for a new pair), counting over `fetched`, a fetch before the rules
  /// (backend::NodeShape::Unfiltered); the include row focused.
  RulesForm(const config::Settings& settings, std::shared_ptr<const backend::FetchResult> fetched);

  /// Handles one key (ctrl+c is the caller's): "tab"/"down" and "shift+tab"/"up" move between
  /// rows, editing keys go to the focused row; a filled last rename row gets an empty one
  /// after it (up to nodes::kMaxRenames).
  RulesAction Update(const Key& key);

  /// `base` with the form's rules, with errors named after the rows ("排除: 缺少 )：(香港");
  /// an empty rename row is no rule.
  base::Result<config::Settings> Rules(const config::Settings& base) const;

  /// The body: title, the rows with their counts, the problem of the current text or
  /// ErrText, and a hint. One Line per line of text; a last empty Line.
  std::vector<Line> View(int width, int height) const;

  /// The error shown below the form; empty when there is none.
  std::string ErrText;

  int Focus() const { return focus_; }
  std::size_t RenameRows() const { return rows_.size() - 2; }
  /// The counts of the rules as typed; nullopt while they do not compile (see Problem).
  const std::optional<nodes::RuleCounts>& Counts() const { return counts_; }
  const std::string& Problem() const { return problem_; }

 private:
  void setFocus(int i);
  void recount();
  base::Result<nodes::RuleText> text() const;

  std::vector<TextInput> rows_;  // include, exclude, then the rename pairs
  int focus_ = 0;
  std::shared_ptr<const backend::FetchResult> fetched_;
  std::optional<nodes::RuleCounts> counts_;
  std::string problem_;
};

}  // namespace tn::tui
