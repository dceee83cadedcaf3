/*
 * Holds the fixed list of Shadowsocks cipher names and checks a name against it. SsCiphers hands
 * out the static table as a span without copying it. KnownSsCipher lower-cases the ASCII letters
 * of its argument into a stack buffer and looks for an exact match in the same table, so the
 * listing and the check always agree.
 */
#include "model/cipher.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tn::model {
namespace {

// Every entry must stay in lower case, because only the argument is lowered before comparing. The
// longest entry, 29 bytes, fits the 32-byte buffer that KnownSsCipher uses.
constexpr std::string_view kSsCiphers[] = {"none",
                                           "dummy",
                                           "table",
                                           "rc4",
                                           "rc4-md5",
                                           "chacha20",
                                           "chacha20-ietf",
                                           "xchacha20",
                                           "aes-128-cfb",
                                           "aes-192-cfb",
                                           "aes-256-cfb",
                                           "aes-128-ctr",
                                           "aes-192-ctr",
                                           "aes-256-ctr",
                                           "aes-128-gcm",
                                           "aes-192-gcm",
                                           "aes-256-gcm",
                                           "aes-128-ccm",
                                           "aes-192-ccm",
                                           "aes-256-ccm",
                                           "aes-128-gcm-siv",
                                           "aes-256-gcm-siv",
                                           "chacha20-ietf-poly1305",
                                           "xchacha20-ietf-poly1305",
                                           "chacha8-ietf-poly1305",
                                           "xchacha8-ietf-poly1305",
                                           "rabbit128-poly1305",
                                           "aegis-128l",
                                           "aegis-256",
                                           "aez-384",
                                           "deoxys-ii-256-128",
                                           "lea-128-gcm",
                                           "lea-192-gcm",
                                           "lea-256-gcm",
                                           "2022-blake3-aes-128-gcm",
                                           "2022-blake3-aes-256-gcm",
                                           "2022-blake3-chacha20-poly1305"};

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const std::string_view> SsCiphers() { return kSsCiphers; }

bool KnownSsCipher(std::string_view cipher) {
  // Lower-cased into a small buffer: this runs once per node, without an allocation.
  char buf[32];
  // The size check also keeps the loop below inside buf; a name of more than 32 bytes could match
  // no entry anyway.
  if (cipher.empty() || cipher.size() > sizeof buf) return false;
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    const char c = cipher[i];
    // Only A to Z change; digits, hyphens and non-ASCII bytes pass as they are, so "AES-256-GCM"
    // becomes "aes-256-gcm".
    buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The view covers only the bytes written; the rest of buf is never read.
  const std::string_view lower(buf, cipher.size());
  return std::find(std::begin(kSsCiphers), std::end(kSsCiphers), lower) != std::end(kSsCiphers);
}

}  // namespace tn::model
