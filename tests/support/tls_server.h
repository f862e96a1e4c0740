#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tna::testing {

// A certificate and its private key, both PEM.
struct Credentials {
  std::string cert;
  std::string key;
};

// What a generated certificate says. Validity is relative to now.
struct CertFields {
  std::string common_name;
  std::string alt_names;  // subjectAltName value, "IP:127.0.0.1" or "DNS:a.test"; none when empty
  long valid_from_seconds = -3600;
  long valid_until_seconds = 3600;
  bool ca = false;
};

// A fresh ECDSA P-256 certificate for `fields`, signed by `issuer` or, without one, by itself.
Credentials MakeCertificate(const CertFields& fields, const Credentials* issuer = nullptr);

// The OpenSSL subject-name hash of a PEM certificate, as the link names of a hashed
// certificate directory use it ("1a2b3c4d").
std::string SubjectHash(const std::string& cert_pem);

// A TLS server on 127.0.0.1 with a free port: every connection gets the handshake, then one
// "204 No Content" answer to its first request, then the close. Handshakes that fail are
// counted and otherwise ignored. It hands out session tickets as servers do by default.
class TlsServer {
 public:
  explicit TlsServer(const Credentials& credentials);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>/"
  std::string url() const;
  int handshakes() const { return handshakes_.load(); }
  // Of those, the ones that resumed an earlier session instead of a full handshake.
  int resumed() const { return resumed_.load(); }

 private:
  void Serve();

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> resumed_{0};
  std::thread thread_;
};

}  // namespace tna::testing
