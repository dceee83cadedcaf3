#pragma once
// The login form: e-mail, password, the sub-user and save boxes, and the login button. Pure:
// no terminal, no threads, no clock.

#include <string>
#include <vector>

#include "tui/frame.h"
#include "tui/key.h"
#include "tui/textinput.h"

namespace tn::tui {

/// What a key on the login form asks of the application model.
enum class LoginAction {
  None,
  SubUserToggled,  ///< space on the sub-user box: the working settings follow SubUser()
  Submit,          ///< "enter" on any item: check the two fields and log in
};

class LoginForm {
 public:
  /// Focus numbers of the five items, in focus order.
  enum Item { kEmail, kPassword, kSubUser, kSave, kButton, kItemCount };

  /// A form filled in with the account, the e-mail input focused.
  LoginForm(const std::string& username, const std::string& password, bool subUser, bool save);

  /// Handles one key (ctrl+c is the caller's). Tab and Shift+Tab move the focus round the
  /// five items; space toggles a box; every other key goes to a focused text input and is
  /// ignored elsewhere (the arrow keys do not move the focus).
  LoginAction Update(const Key& key);

  /// Five rows: e-mail, password, the two boxes, an empty line and the button. One Line per
  /// line of text; the final line break gives a last empty Line.
  std::vector<Line> View() const;

  /// The e-mail address without white space at either end.
  std::string Email() const;
  /// The password exactly as typed.
  const std::string& Password() const { return password_.Value(); }
  bool SubUser() const { return subUser_; }
  bool Save() const { return save_; }
  int Focus() const { return focus_; }
  const TextInput& EmailInput() const { return email_; }
  const TextInput& PasswordInput() const { return password_; }

 private:
  void setFocus(int i);

  TextInput email_;
  TextInput password_;
  int focus_ = kEmail;
  bool subUser_ = false;
  bool save_ = false;
};

}  // namespace tn::tui
