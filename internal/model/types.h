#pragma once
// The plain records that every stage after the service access shares.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tn::model {

/// One service (plan) of the account.
struct Subscription {
  std::string ServiceID;  ///< never empty
  std::string PlanID;
  std::string PlanName;   ///< also the scope of the service's warnings
  std::string PlanType;   ///< lower case, e.g. "shadowsocks", "tls"
  std::int64_t ExpireDays = 0;
  std::string ExpireDate;
  std::int64_t Allowance = 0;
  bool operator==(const Subscription&) const = default;
};

/// The traffic counters of one service.
struct Bandwidth {
  std::string ServiceID;
  std::int64_t Upload = 0;
  std::int64_t Download = 0;
  std::int64_t Allowance = 0;
  std::int64_t ResetDays = 0;
  std::string Rollover;
  bool operator==(const Bandwidth&) const = default;
};

/// One proxy node after normalisation.
struct Node {
  std::string ServiceID;
  std::string Type;  ///< "ss" or "tls"
  std::string Host;  ///< never empty, no port
  std::int64_t Port = 0;
  std::string Username;
  std::string Password;  ///< never empty
  std::string Cipher;    ///< never empty for "ss"
  std::string SNI;
  std::string Alias;
  std::string Group;
  std::string Location;
  std::string Emoji;
  std::int64_t Category = 0;
  std::string Radio;
  std::string UniqueID;
  std::string PlanName;
  std::string PlanType;

  /// Identity for de-duplication and selection: "ServiceID|UniqueID" when UniqueID is set,
  /// else "Type|Host|Port|Username|Cipher|Password".
  std::string Key() const;
  /// Appends Key() to `out`.
  void AppendKey(std::string& out) const;
  bool operator==(const Node&) const = default;
};

/// One non-fatal problem reported to the user.
struct Warning {
  std::string Scope;    ///< a node's alias or a subscription's plan name
  std::string Message;  ///< Chinese text
  bool operator==(const Warning&) const = default;
};

/// Counters and warnings of a fetch or an export.
struct Stats {
  std::int64_t Total = 0;
  std::int64_t Kept = 0;
  std::int64_t Skipped = 0;
  std::int64_t Duplicated = 0;
  std::int64_t TypeSS = 0;
  std::int64_t TypeTLS = 0;
  std::vector<Warning> Warnings;

  /// Appends one warning; no limit, no merging, order kept.
  void AddWarning(std::string scope, std::string message);
  bool operator==(const Stats&) const = default;
};

void PrintTo(const Subscription& s, std::ostream* os);
void PrintTo(const Node& n, std::ostream* os);
void PrintTo(const Warning& w, std::ostream* os);

}  // namespace tn::model
