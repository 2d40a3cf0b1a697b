#pragma once
// A throw-away certificate authority made with the openssl tool, for TLS tests on loopback.

#include <filesystem>
#include <string>
#include <vector>

namespace tessary::testing {

struct IssuedCert {
  std::filesystem::path cert;  // PEM, the leaf certificate
  std::filesystem::path key;   // PEM, its private key
};

// A fresh CA (EC P-256, valid for two days) in its own folder. Throws when openssl fails.
class TestPki {
 public:
  explicit TestPki(std::filesystem::path dir, std::string name = "Tessary Test CA");

  // The CA certificate, to be trusted by a client.
  const std::filesystem::path& ca_cert() const { return ca_cert_; }
  // A server certificate signed by this CA for the given subject alternative names
  // (e.g. "DNS:localhost", "IP:127.0.0.1").
  IssuedCert issue(const std::string& name, const std::vector<std::string>& alt_names) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
};

// Runs a program with an argument vector (no shell), its output discarded; returns its exit status.
int run_program(const std::vector<std::string>& argv);

}  // namespace tessary::testing
