/*
 * Checks KnownSsCipher against a table. ASCII case is ignored, but nothing is trimmed, full-width
 * letters are not folded, and a name with extra characters is unknown. Every name that SsCiphers
 * lists must itself pass the lookup.
 */
#include "model/cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace tn::model {
namespace {

TEST(KnownSsCipher, AsTheClientLooksTheNameUp) {
  struct Case {
    std::string cipher;
    bool known;
  };
  const Case kCases[] = {
      {"aes-256-gcm", true},
      {"AES-256-GCM", true},
      {"2022-Blake3-ChaCha20-Poly1305", true},  // the longest name
      {"none", true},
      {"", false},
      {" aes-256-gcm", false},  // the client trims nothing
      {"aes-256-gcm\n", false},
      {"aes-256-cfb8", false},
      {"2022-blake3-chacha20-poly1305x", false},
      {std::string(40, 'a'), false},
      {"ａｅｓ-256-gcm", false},  // full-width letters are not folded
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cipher);
    EXPECT_EQ(KnownSsCipher(c.cipher), c.known);
  }
  // This keeps the published cipher list and the lookup from disagreeing.
  for (std::string_view name : SsCiphers()) EXPECT_TRUE(KnownSsCipher(name)) << name;
}

}  // namespace
}  // namespace tn::model
