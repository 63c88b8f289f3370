/*
 * Makes a self-signed CA and one server certificate signed by it, both in memory, and writes only
 * the CA certificate to a temporary folder. The constructor does all the work through make_cert
 * and the PEM helpers; the CA's private key goes when it returns, so no further certificate can be
 * signed.
 */
#include "support/loopback/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace velmora::test {
namespace {

struct PkeyDel {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Del {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioDel {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDel>;
using Cert = std::unique_ptr<X509, X509Del>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Pkey new_key() {
  Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(k != nullptr, "key generation");
  return k;
}

// The context lets a value be worked out from the certificates: "hash" from the subject's public
// key, "keyid" from the issuer's key identifier. So the key must be set before this runs, and the
// CA needs its own identifier before it issues.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // Adds a copy at the end of the list, hence the free that follows.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate names and signs itself. The subject is filled in before the
// issuer name is copied, as both then come from the same object.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert c(X509_new());
  check(c != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* iss = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(iss));
  if (ca) {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(c.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(c.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(c.get(), iss, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_ext(c.get(), iss, NID_authority_key_identifier, "keyid");
  }
  // Signed last, because the signature covers everything set above.
  check(X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return c;
}

// Copies by length, since the BIO's memory has no ending zero and goes with the BIO.
std::string bio_text(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string cert_pem(X509* c) {
  std::unique_ptr<BIO, BioDel> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  return bio_text(b.get());
}

std::string key_pem(EVP_PKEY* k) {
  std::unique_ptr<BIO, BioDel> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(b.get());
}

}  // namespace

TestCa::TestCa() {
  Pkey ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "Velmora Test CA", nullptr, nullptr, 1, true);
  Pkey srv_key = new_key();
  Cert srv = make_cert(srv_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
  ca_cert_pem_ = cert_pem(ca.get());
  server_cert_pem_ = cert_pem(srv.get());
  server_key_pem_ = key_pem(srv_key.get());

  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-ca-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
  check(mkdtemp(tmpl.data()) != nullptr, "temporary folder");
  dir_ = tmpl;
  ca_file_ = dir_ / "ca.pem";
  // The temporary stream is closed at the end of the statement, so the file is written out before
  // a client is given its path.
  std::ofstream(ca_file_) << ca_cert_pem_;
}

TestCa::~TestCa() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

const TestCa& TestCa::instance() {
  static TestCa ca;
  return ca;
}

}  // namespace velmora::test
