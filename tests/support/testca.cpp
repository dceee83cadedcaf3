// The tests' own certificate authority, made with OpenSSL when first asked for.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "testserver.h"

namespace tn::testing {
namespace {

// Deleter for unique_ptr that picks the matching OpenSSL free function by argument type, so one
// deleter type serves keys, certificates and BIOs.
struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer>;
using Cert = std::unique_ptr<X509, Freer>;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test authority: %s failed\n", what);
  std::abort();
}

// Builds one X.509v3 extension from its text form. Issuer and subject are set in the context so
// that "hash" and "keyid:always" can read the right public keys. A value that fails to parse
// aborts.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) die("X509V3_EXT_conf_nid");
  // The certificate gets its own copy of the extension, so the local one is freed right after
  // adding it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert makeCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  if (!cert) die("X509_new");
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one day in the past to one year ahead, so a slightly different clock does not make
  // the certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("tnexport tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate names its own subject as issuer, so the subject entries must be
  // added before this line.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // These names match the addresses the test server binds and advertises (BaseURL and
    // LocalhostURL), so a client can verify either URL.
    addExt(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    // keyid:always needs a subject key identifier on the issuer, which the CA branch above adds.
    addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) die("X509_sign");
  return cert;
}

// Serialises through a memory BIO. The data pointer belongs to the BIO, so the bytes are copied
// into the string before the BIO is freed.
std::string pemOf(X509* cert) {
  std::unique_ptr<BIO, Freer> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, Freer> bio(BIO_new(BIO_s_mem()));
  // Written without a cipher or passphrase, so the test server can load it without a password
  // callback.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Owns the folder of the authority's file and removes it when the process ends.
struct Authority {
  TestAuthority value;
  std::string dir;
  // Runs at process exit as the destructor of the function-local static in TestCA, after every
  // test has used the files.
  ~Authority() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

// Makes the CA and the server credentials once per process; call_once keeps concurrent first calls
// from racing, and later calls return the same object. The CA certificate goes to a file for
// clients that need a path. The server certificate and key stay in memory as PEM for TestServer.
const TestAuthority& TestCA() {
  static Authority authority;
  static std::once_flag once;
  std::call_once(once, [] {
    // P-256 EC keys are quick to generate, which keeps the first test that asks for them fast.
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) die("EVP_EC_gen");
    Cert ca = makeCert(caKey.get(), "tnexport test authority", 1, nullptr, caKey.get());
    Cert server = makeCert(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get());

    std::string pattern = (std::filesystem::temp_directory_path() / "tn-testca-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
    authority.dir = pattern;
    authority.value.CAFile = pattern + "/ca.pem";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any client can read the file.
    std::ofstream(authority.value.CAFile) << pemOf(ca.get());
    authority.value.ServerCert = pemOf(server.get());
    authority.value.ServerKey = pemOf(serverKey.get());
  });
  return authority.value;
}

// Saves the variable's current value, if any, then sets the variable, or removes it when value is
// nullopt.
EnvOverride::EnvOverride(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// A variable that did not exist before is removed again rather than left set to an empty string.
EnvOverride::~EnvOverride() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace tn::testing
