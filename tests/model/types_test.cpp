#include "model/types.h"

#include <gtest/gtest.h>

namespace tn::model {
namespace {

TEST(NodeKey, UniqueIDOrTheConnectionFields) {
  Node withID;
  withID.ServiceID = "42";
  withID.Type = "ss";
  withID.Host = "h";
  withID.Port = 1;
  withID.Password = "p";
  withID.UniqueID = "u1";
  EXPECT_EQ(withID.Key(), "42|u1");
  Node other = withID;
  other.Host = "elsewhere";
  other.Password = "q";
  EXPECT_EQ(other.Key(), withID.Key());

  Node plain;
  plain.ServiceID = "7";
  plain.Type = "ss";
  plain.Host = "node1";
  plain.Port = 443;
  plain.Password = "pw|x";
  plain.Cipher = "aes-256-gcm";
  EXPECT_EQ(plain.Key(), "ss|node1|443||aes-256-gcm|pw|x");
  Node otherService = plain;
  otherService.ServiceID = "8";
  EXPECT_EQ(otherService.Key(), plain.Key());  // the service is not part of this form
  Node upper = plain;
  upper.Host = "NODE1";
  EXPECT_NE(upper.Key(), plain.Key());
}

TEST(Stats, AddWarningKeepsEveryCallInOrder) {
  Stats s;
  s.AddWarning("A", "m");
  s.AddWarning("A", "m");
  s.AddWarning("", "n");
  EXPECT_EQ(s.Warnings, (std::vector<Warning>{{"A", "m"}, {"A", "m"}, {"", "n"}}));
}

// Each count in the unit that fits it, with two significant digits at least: 9.31 GiB of
// 1 TiB reads "9.3 GiB / 1 TiB", not "0/1 TiB".
TEST(TrafficText, EachNumberInItsOwnUnit) {
  constexpr std::int64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10, kTiB = kGiB << 10;
  struct Case {
    std::int64_t used, allowance;
    const char* want;
  };
  const Case kCases[] = {
      {kGiB * 931 / 100, kTiB, "9.3 GiB / 1 TiB"},
      {0, 100 * kGiB, "0 B / 100 GiB"},
      {1023, 0, "1023 B"},
      {1024, -1, "1 KiB"},
      {1536, 0, "1.5 KiB"},
      {kMiB * 996 / 100, 0, "10 MiB"},  // rounds up to two digits, not "10.0"
      {kMiB * 994 / 100, 0, "9.9 MiB"},
      {kGiB * 1234 / 10, 2 * kTiB + kTiB / 2, "123 GiB / 2.5 TiB"},
      {1023 * kMiB, kGiB, "1023 MiB / 1 GiB"},
      {-5, 10, "0 B / 10 B"},
      {INT64_MAX, 0, "8 EiB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(TrafficText(c.used, c.allowance), c.want);
  }
}

}  // namespace
}  // namespace tn::model
