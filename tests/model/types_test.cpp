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

}  // namespace
}  // namespace tn::model
