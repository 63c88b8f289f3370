#pragma once
// A certificate authority made at run time for TLS tests on loopback.
//
// The CA signs one server certificate for "localhost" and 127.0.0.1. Clients under
// test trust it through a CA file (`ca_file()`), servers load `server_cert_pem()` and
// `server_key_pem()`. Nothing is read from or written to the system's trust store.
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::test {

class TestCa {
 public:
  // The process-wide test CA, made on first use (a P-256 key pair each for the CA
  // and the server, valid from an hour ago for a day). Its CA file lives in a
  // temporary folder removed at exit.
  static const TestCa& instance();

  const std::string& ca_cert_pem() const { return ca_cert_pem_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }
  // A PEM file holding only the CA certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

 private:
  std::string ca_cert_pem_, server_cert_pem_, server_key_pem_;
  std::filesystem::path dir_, ca_file_;
};

}  // namespace velmora::test
