#pragma once
// The plain records that every stage after the service access shares.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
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

/// A byte count in the binary unit that fits it, with at least two significant digits and
/// no trailing ".0": "512 B", "9.3 GiB", "12 MiB", "1 TiB". Negative counts read as 0.
std::string ByteText(std::int64_t bytes);
/// Traffic use against an allowance, each in its own unit: "9.3 GiB / 1 TiB"; the use alone
/// ("9.3 GiB") when the allowance is not positive.
std::string TrafficText(std::int64_t used, std::int64_t allowance);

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

/// Nodes in several lists, read one list after the other as one: the node lists of the
/// services, in service order, as an export takes them. Joining them into one list first
/// would copy every record into fresh memory while the lists still hold theirs.
class NodeLists {
 public:
  template <class N>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = N*;
    using reference = N&;

    Iterator() = default;
    reference operator*() const { return (*lists_)[list_][at_]; }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      ++at_;
      settle();
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iterator& o) const { return list_ == o.list_ && at_ == o.at_; }

   private:
    friend class NodeLists;
    using Lists = std::conditional_t<std::is_const_v<N>, const std::vector<std::vector<Node>>,
                                     std::vector<std::vector<Node>>>;
    Iterator(Lists* lists, std::size_t list) : lists_(lists), list_(list) { settle(); }
    // Past the end of a list: to the start of the next one that has nodes.
    void settle() {
      while (list_ < lists_->size() && at_ == (*lists_)[list_].size()) {
        ++list_;
        at_ = 0;
      }
    }
    Lists* lists_ = nullptr;
    std::size_t list_ = 0, at_ = 0;
  };
  using iterator = Iterator<Node>;
  using const_iterator = Iterator<const Node>;

  NodeLists() = default;
  /// One list.
  explicit NodeLists(std::vector<Node> nodes) { Add(std::move(nodes)); }

  /// Appends a list behind the others (an empty one is left out).
  void Add(std::vector<Node> nodes) {
    if (!nodes.empty()) lists_.push_back(std::move(nodes));
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const std::vector<Node>& l : lists_) n += l.size();
    return n;
  }
  bool empty() const { return lists_.empty(); }
  iterator begin() { return {&lists_, 0}; }
  iterator end() { return {&lists_, lists_.size()}; }
  const_iterator begin() const { return {&lists_, 0}; }
  const_iterator end() const { return {&lists_, lists_.size()}; }

  /// The lists themselves, to change in place (an emptied one is dropped by Tidy).
  std::vector<std::vector<Node>>& Lists() { return lists_; }
  /// Drops the lists that were emptied.
  void Tidy();
  /// Every node in one list: the one list itself when there is one, else all of them moved
  /// into a new one.
  std::vector<Node> Join() &&;
  /// Gives the memory of every list back.
  void Release() { std::vector<std::vector<Node>>().swap(lists_); }

 private:
  std::vector<std::vector<Node>> lists_;  // none of them empty, after Add and Tidy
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
