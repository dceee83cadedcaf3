#pragma once
// The authenticated JSON client of the service's API and its three endpoints.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/redact.h"
#include "http/transport.h"
#include "model/types.h"

namespace tn::api {

/// Logs in again and returns the new access token.
using ReloginFunc = std::function<base::Result<std::string>(const base::Context&)>;

class Client {
 public:
  /// Base URL loses every trailing "/" and gets exactly one. Without `http` the client makes
  /// its own transport with a 30 s limit. The run's `secrets` (a set of its own when null)
  /// get every token the client holds.
  Client(std::string baseURL, std::string token, std::string clientVersion,
         std::shared_ptr<http::Transport> http, ReloginFunc relogin,
         std::shared_ptr<base::Secrets> secrets = nullptr);

  /// GET of a path relative to the base URL; at most one re-login on 401. A status other
  /// than 200 fails with base::HttpStatus ("api/service 返回 HTTP 500：..."), whose body
  /// has every secret of the run taken out (an answer may echo the bearer token); a 200 answer
  /// over 8 MiB fails with "请求 <path> 失败: 响应过大（超过 8 MiB）". A token that a bearer
  /// header cannot carry fails before anything is sent.
  base::Result<std::string> Get(const base::Context& ctx, const std::string& path);

  /// The account's services, in answer order, never empty.
  base::Result<std::vector<model::Subscription>> Subscriptions(const base::Context& ctx);
  /// The raw node list of one service: the answer's top-level list or its "nodes" list.
  base::Result<base::JsonList> Nodes(const base::Context& ctx, const model::Subscription& sub);
  /// The traffic counters of one service. They are optional, so a refused read (401) fails
  /// as it is and never logs in again: a counter endpoint that always refuses must not cost
  /// a login per service.
  base::Result<model::Bandwidth> Bandwidth(const base::Context& ctx,
                                           const model::Subscription& sub);

  const std::string& BaseURL() const { return baseURL_; }
  std::string Token() const;

 private:
  base::Result<std::string> get(const base::Context& ctx, const std::string& path,
                                bool mayRelogin);

  std::string baseURL_;
  std::string clientVersion_;
  std::shared_ptr<http::Transport> http_;
  ReloginFunc relogin_;
  std::shared_ptr<base::Secrets> secrets_;
  mutable std::mutex mu_;  // guards token_
  std::mutex reloginMu_;   // one re-login at a time per client
  std::string token_;
};

/// The text of an API error: "<path> 返回 HTTP <status>：<body>" (body trimmed, cut to 200
/// characters), or "<path> 返回 HTTP <status>" when the body is blank.
std::string HttpStatusText(const base::HttpStatus& s);

/// Reads the first JSON value of a body; numbers keep their text, invalid UTF-8 becomes
/// U+FFFD. The reader's error quotes at most 200 characters of the body.
base::Result<base::Json> DecodeJSON(std::string_view body);

/// "tls" or "shadowsocks" for a plan type, or empty when unsupported.
std::string ProtocolSegment(std::string_view planType);
/// "api/<segment>/<escaped id>/" or "不支持的 plan.type: <type in double quotes>".
base::Result<std::string> NodePath(const model::Subscription& sub);
/// Percent-escapes one path segment.
std::string PathEscape(std::string_view s);

}  // namespace tn::api
