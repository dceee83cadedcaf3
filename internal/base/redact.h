#pragma once
// Texts that come from outside and end up in an error, on screen or in a log: secrets taken
// out in every form an answer may echo them in, and quotes cut to a readable length.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tn::base {

/// What stands in for a secret that was taken out.
inline constexpr std::string_view kRedacted = "<redacted>";

/// How many characters of a text from an answer a message quotes.
inline constexpr std::size_t kQuoteChars = 200;

/// Finds secrets (a password, a client secret) in a text in each form a server may echo
/// them: as they are; percent-encoded (%XX in either case, "+" for a blank, mixed with
/// plain bytes); JSON-escaped (\uXXXX, surrogate pairs, \/ and the short escapes); and in
/// base64 (standard or URL alphabet, at any offset inside a longer encoding, also when
/// percent-encoded or JSON-escaped), where the whole encoded run goes. Secrets shorter than
/// three bytes are looked for only in the first three forms.
class Redactor {
 public:
  /// Empty secrets are ignored.
  explicit Redactor(std::vector<std::string> secrets);

  /// The byte ranges [begin, end) of `text` that hold a secret, in order, overlapping and
  /// touching ranges merged.
  std::vector<std::pair<std::size_t, std::size_t>> Find(std::string_view text) const;
  /// `text` with every range of Find replaced by kRedacted.
  std::string Redact(std::string_view text) const;
  /// The first `maxChars` characters of `text`, redacted. A secret that the cut would
  /// split is left out whole and marked, so no part of it is shown.
  std::string Excerpt(std::string_view text, std::size_t maxChars = kQuoteChars) const;

 private:
  std::vector<std::string> secrets_;
  std::vector<std::string> cores_;  // base64 runs that only an encoded secret produces
};

/// The secrets of one run, kept as they become known: the password and client secret from
/// the start, and every access and refresh token issued since (an answer may echo the token
/// a request carried, which need not be the newest). Every text quoted from the service is
/// redacted with all of them. Safe from several threads.
class Secrets {
 public:
  explicit Secrets(std::vector<std::string> secrets = {});
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  /// Keeps `secret` from now on; empty and known ones are ignored.
  void Add(std::string_view secret);
  /// A redactor of every secret kept now, and of `more` besides.
  Redactor Current(std::vector<std::string> more = {}) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> secrets_;
};

/// The first `maxChars` characters (UTF-8 code points; an invalid byte counts as one) of
/// `text`; never cuts inside a character.
std::string_view FirstChars(std::string_view text, std::size_t maxChars = kQuoteChars);

}  // namespace tn::base
