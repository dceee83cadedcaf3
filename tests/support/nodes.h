#pragma once
// Nodes for the tests: valid "ss" and "tls" records, and the raw node objects the service
// sends. A test sets the fields it looks at on top of these.

#include <cstdint>
#include <string>

#include "model/types.h"

namespace tn::testing {

/// An "ss" node of service "s1": <host>:<port>, password "pw", cipher aes-256-gcm.
inline model::Node SsNode(std::string alias, std::string host = "ss.example.net",
                          std::int64_t port = 8388) {
  model::Node n;
  n.ServiceID = "s1";
  n.Type = "ss";
  n.Host = std::move(host);
  n.Port = port;
  n.Password = "pw";
  n.Cipher = "aes-256-gcm";
  n.Alias = std::move(alias);
  return n;
}

/// A "tls" node of service "s2": <host>:<port>, user "user", password "secret", SNI
/// sni.example.net.
inline model::Node TlsNode(std::string alias, std::string host = "tls.example.net",
                           std::int64_t port = 443) {
  model::Node n;
  n.ServiceID = "s2";
  n.Type = "tls";
  n.Host = std::move(host);
  n.Port = port;
  n.Username = "user";
  n.Password = "secret";
  n.SNI = "sni.example.net";
  n.Alias = std::move(alias);
  return n;
}

/// A raw shadowsocks node object: port 8388, password "pw", aes-256-gcm; `extra` is spliced
/// in before the closing brace (",\"uniqueid\":\"u1\"").
inline std::string SsNodeJson(const std::string& alias, const std::string& host,
                              const std::string& extra = "") {
  return R"({"alias":")" + alias + R"(","hostname":")" + host +
         R"(","port":8388,"password":"pw","encryption":"aes-256-gcm")" + extra + "}";
}

/// A raw TLS node object: port 443, password "pw".
inline std::string TlsNodeJson(const std::string& alias, const std::string& host,
                               const std::string& extra = "") {
  return R"({"alias":")" + alias + R"(","hostname":")" + host + R"(","port":443,"password":"pw")" +
         extra + "}";
}

}  // namespace tn::testing
