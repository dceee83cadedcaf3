// The logged-in connection state of one run and its re-login.

#include "backend/service.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tn::backend {
namespace {

constexpr char kNotLoggedIn[] = "尚未登录";

}  // namespace

base::Result<std::shared_ptr<Service>> Service::New(const config::Settings& settings,
                                                    const config::Credentials& credentials,
                                                    std::shared_ptr<http::Transport> http) {
  std::shared_ptr<Service> s(new Service());
  // The environment was applied by start-up; only the built-in client defaults are filled.
  s->creds_ = credentials;
  s->creds_.ApplyDefaults();
  s->clientID_ = s->creds_.ClientID;
  s->clientSecret_ = s->creds_.ClientSecret;
  s->clientVersion_ = s->creds_.ClientVersion;
  s->settings_ = settings;
  s->secrets_ = std::make_shared<base::Secrets>(
      std::vector<std::string>{s->creds_.Password, s->clientSecret_});
  base::Result<nodes::Rules> rules = CompileRules(settings);
  if (!rules) return std::unexpected(rules.error());
  s->rules_ = std::move(*rules);
  if (!http) {
    http::TransportOptions options;
    // Settings only bound the limit from below; a year is as good as forever and keeps the
    // conversions to milliseconds and to a clock deadline from overflowing.
    constexpr std::int64_t kLongestSeconds = std::int64_t{365} * 24 * 3600;
    options.Timeout = std::chrono::seconds(std::min(settings.TimeoutSeconds, kLongestSeconds));
    options.MaxRedirects = 10;
    http = http::MakeTransport(options);
  }
  s->http_ = std::move(http);
  return s;
}

base::Status Service::Login(const base::Context& ctx) {
  std::lock_guard logins(loginMu_);
  return loginLocked(ctx);
}

base::Status Service::loginLocked(const base::Context& ctx) {
  auth::Client login{http_,         settings_.BaseURL, clientID_,
                     clientSecret_, clientVersion_,    settings_.SubUser, secrets_};
  base::Result<auth::Token> token = login.Login(ctx, creds_.Username, creds_.Password);
  if (!token) return base::Fail(token.error());
  secrets_->Add(token->AccessToken);
  secrets_->Add(token->RefreshToken);

  // The hook holds the Service weakly: the Service owns the client that owns the hook.
  std::weak_ptr<Service> weak = weak_from_this();
  api::ReloginFunc hook = [weak](const base::Context& c) -> base::Result<std::string> {
    std::shared_ptr<Service> self = weak.lock();
    if (!self) return base::Fail(kNotLoggedIn);
    return self->relogin(c);
  };
  auto client = std::make_shared<api::Client>(settings_.BaseURL, token->AccessToken, clientVersion_,
                                              http_, std::move(hook), secrets_);
  std::lock_guard lock(mu_);
  token_ = std::move(*token);
  api_ = std::move(client);
  ++generation_;
  return {};
}

base::Result<std::string> Service::relogin(const base::Context& ctx) {
  // Logins run one at a time. A task that waited here while another task logged in takes
  // that fresh token instead of logging in once more.
  const std::uint64_t seen = [this] {
    std::lock_guard lock(mu_);
    return generation_;
  }();
  std::lock_guard logins(loginMu_);
  {
    std::lock_guard lock(mu_);
    if (generation_ != seen) return token_.AccessToken;
  }
  if (base::Status ok = loginLocked(ctx); !ok) return base::Fail(ok.error());
  std::lock_guard lock(mu_);
  return token_.AccessToken;
}

std::shared_ptr<api::Client> Service::apiClient() const {
  std::lock_guard lock(mu_);
  return api_;
}

base::Result<std::vector<model::Subscription>> Service::Subscriptions(const base::Context& ctx) {
  std::shared_ptr<api::Client> c = apiClient();
  if (!c) return base::Fail(kNotLoggedIn);
  return c->Subscriptions(ctx);
}

base::Result<base::JsonList> Service::Nodes(const base::Context& ctx,
                                            const model::Subscription& sub) {
  std::shared_ptr<api::Client> c = apiClient();
  if (!c) return base::Fail(kNotLoggedIn);
  return c->Nodes(ctx, sub);
}

base::Result<model::Bandwidth> Service::Bandwidth(const base::Context& ctx,
                                                  const model::Subscription& sub) {
  std::shared_ptr<api::Client> c = apiClient();
  if (!c) return base::Fail(kNotLoggedIn);
  return c->Bandwidth(ctx, sub);
}

}  // namespace tn::backend
