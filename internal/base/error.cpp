/*
 * Builds error values and chains them. Wrap keeps the cause behind a shared pointer, Text walks
 * the chain joining messages with ": ", and the Fail helpers package errors as std::unexpected for
 * Result returns.
 */
#include "base/error.h"

#include <cstring>

#include <fmt/format.h>

namespace tn::base {

Error::Error(std::string message, Detail detail)
    : message_(std::move(message)), detail_(std::move(detail)) {}

Error Error::Wrap(std::string context, Error cause, Detail detail) {
  Error e(std::move(context), std::move(detail));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Error::Text() const {
  if (!cause_) return message_;
  // An empty link adds no text, so Wrap("", e).Text() equals e.Text() instead of starting with ":
  // ".
  if (message_.empty()) return cause_->Text();
  return message_ + ": " + cause_->Text();
}

std::unexpected<Error> Fail(std::string message, Error::Detail detail) {
  return std::unexpected<Error>(Error(std::move(message), std::move(detail)));
}

std::unexpected<Error> Fail(std::string context, Error cause) {
  return std::unexpected<Error>(Error::Wrap(std::move(context), std::move(cause)));
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  if (path.empty()) return Error(fmt::format("{}: {}", op, std::strerror(err)), SystemErrno{err});
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)), SystemErrno{err});
}

}  // namespace tn::base
