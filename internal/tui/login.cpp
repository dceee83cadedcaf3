/*
 * Holds the login form's state: two text inputs, two boolean boxes, a button and a focus index
 * that cycles through the five items. Update first reads tab, shift+tab, enter and space as
 * commands, then sends whatever is left to the focused input. Only one input is focused at a time,
 * because setFocus blurs both inputs before it focuses one. View draws one row per item, marks the
 * focused item, and reads the inputs' own views.
 */
#include "tui/login.h"

#include "base/strings.h"

namespace tn::tui {
namespace {

// Both inputs share these settings: no prompt, at most 200 characters and 42 cells wide. Only the
// placeholder, the value and the password flag differ.
TextInput accountInput(const std::string& placeholder, const std::string& value, bool password) {
  TextInput in;
  in.Prompt = "";
  in.Placeholder = placeholder;
  in.CharLimit = 200;
  in.Width = 42;
  in.Password = password;
  in.SetValue(value);
  return in;
}

}  // namespace

LoginForm::LoginForm(const std::string& username, const std::string& password, bool subUser,
                     bool save)
    : email_(accountInput("name@example.com", username, false)),
      password_(accountInput("password", password, true)),
      subUser_(subUser),
      save_(save) {
  // The constructor focuses the e-mail input through setFocus, so the input's focus state matches
  // focus_ from the start.
  setFocus(kEmail);
}

void LoginForm::setFocus(int i) {
  // The double modulo keeps a negative index in range: shift+tab from the e-mail item gives -1,
  // and ((-1 % 5) + 5) % 5 = 4, which is the button.
  focus_ = ((i % kItemCount) + kItemCount) % kItemCount;
  email_.Blur();
  password_.Blur();
  if (focus_ == kEmail) email_.Focus();
  if (focus_ == kPassword) password_.Focus();
}

LoginAction LoginForm::Update(const Key& key) {
  // Pasted text never acts as a command; it goes straight to the focused input, if there is one.
  if (!key.Paste) {
    const std::string& k = key.Name;
    // Enter submits from every item, including while a text input is focused.
    if (k == "enter") return LoginAction::Submit;
    if (k == "tab") {
      setFocus(focus_ + 1);
      return LoginAction::None;
    }
    if (k == "shift+tab") {
      setFocus(focus_ - 1);
      return LoginAction::None;
    }
    // Space toggles only on the two boxes; on a text input it falls through and is typed.
    if (k == " " && focus_ == kSubUser) {
      subUser_ = !subUser_;
      return LoginAction::SubUserToggled;
    }
    if (k == " " && focus_ == kSave) {
      save_ = !save_;
      return LoginAction::None;
    }
  }
  // Keys that reach the boxes or the button are dropped.
  if (focus_ == kEmail) email_.Update(key);
  if (focus_ == kPassword) password_.Update(key);
  return LoginAction::None;
}

std::string LoginForm::Email() const { return std::string(base::TrimSpace(email_.Value())); }

std::vector<Line> LoginForm::View() const {
  // Each row has a "> " marker and the Focus style when its item is focused, otherwise two blanks.
  const auto row = [&](int item, const char* label) {
    const bool on = focus_ == item;
    return Line{{on ? "> " : "  ", Style::Plain},
                {label, on ? Style::Focus : Style::Plain},
                {"  ", Style::Plain}};
  };
  const auto box = [](bool checked) { return Span{checked ? "[x]" : "[ ]", Style::Plain}; };
  const auto append = [](Line line, const Line& more) {
    line.insert(line.end(), more.begin(), more.end());
    return line;
  };

  std::vector<Line> lines;
  lines.push_back(append(row(kEmail, "邮箱"), email_.View()));
  lines.push_back(append(row(kPassword, "密码"), password_.View()));
  Line sub = row(kSubUser, "子账号（oauth/sub-user/token）");
  sub.push_back(box(subUser_));
  lines.push_back(sub);
  Line save = row(kSave, "保存账号到 credentials.json");
  save.push_back(box(save_));
  lines.push_back(save);
  lines.push_back({});
  // The button line is drawn as a single span when it is not focused.
  if (focus_ == kButton) {
    lines.push_back({{"> ", Style::Plain}, {"[ 登录 ]", Style::Focus}});
  } else {
    lines.push_back({{"  [ 登录 ]", Style::Plain}});
  }
  lines.push_back({});
  return lines;
}

}  // namespace tn::tui
