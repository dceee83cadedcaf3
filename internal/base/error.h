#pragma once
// Errors are values: a Chinese message, an optional detail that callers branch on, and the
// cause it wraps. Nothing in this program throws across a module boundary.

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace tn::base {

/// A login refused or failed by the token endpoint (status, the service's code and message,
/// and the answer body with secrets replaced).
struct LoginRefusal {
  int Status = 0;
  std::string Code, Message, Body;
};
/// An API answer with a status other than 200.
struct HttpStatus {
  int Status = 0;
  std::string Path, Body;
};
/// The process exit code that a front end should end with.
struct ExitCode {
  int Code = 1;
};
/// A failure of a system call, with its errno.
struct SystemErrno {
  int Code = 0;
};
/// A failure that ended because the caller cancelled or a time limit passed.
struct Cancelled {
  bool DeadlineExceeded = false;
};
/// The server's certificate is not trusted by this machine.
struct UntrustedCertificate {};
/// Where on the fetch road a failure arose: making the Service, logging in, or fetching.
enum class FetchStage { Setup, Login, Fetch };
struct StageOf {
  FetchStage Stage = FetchStage::Setup;
};

class Error {
 public:
  using Detail = std::variant<std::monostate, LoginRefusal, HttpStatus, ExitCode, Cancelled,
                              SystemErrno, StageOf, UntrustedCertificate>;
  explicit Error(std::string message, Detail detail = {});
  /// Wrap("读取 settings.json 失败", e).Text() == "读取 settings.json 失败: " + e.Text().
  /// An empty context wraps without adding text.
  static Error Wrap(std::string context, Error cause, Detail detail = {});

  /// The whole chain, joined by ": ".
  std::string Text() const;
  /// This link's own message, without the causes.
  const std::string& Message() const { return message_; }
  const Detail& Info() const { return detail_; }
  const Error* Cause() const { return cause_.get(); }

  /// The first detail of type D along the chain, or nullptr.
  template <class D>
  const D* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (const D* d = std::get_if<D>(&e->detail_)) return d;
    }
    return nullptr;
  }

 private:
  std::string message_;
  Detail detail_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

std::unexpected<Error> Fail(std::string message, Error::Detail detail = {});
/// Wraps `cause` with a context: "context: cause".
std::unexpected<Error> Fail(std::string context, Error cause);
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

/// An error from errno, worded as the system does ("open /x: Permission denied").
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace tn::base
