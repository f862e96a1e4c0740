// HTTPS through the transport against servers with certificates made here, with the system's
// trust directory replaced by a private copy (in a mount namespace of a forked child) that
// the tests edit the way update-ca-certificates does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "net/http_client.h"
#include "support/files.h"
#include "support/netns_child.h"
#include "support/tls_server.h"

namespace tna::net {
namespace {

namespace fs = std::filesystem;
using tna::testing::CertFields;
using tna::testing::Credentials;
using tna::testing::MakeCertificate;
using tna::testing::Slurp;
using tna::testing::TlsServer;
using tna::testing::WriteText;

constexpr const char* kTrustDir = "/etc/ssl/certs";
constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";

bool IsHashedLink(const fs::directory_entry& e) {
  const std::string name = e.path().filename().string();
  return e.is_symlink() && name.size() >= 10 && name[8] == '.' &&
         name.find_first_not_of("0123456789abcdef") == 8;
}

// What the copy of the trust store holds.
enum class Store {
  kFull,        // the bundle and the hashed links, as Debian keeps them
  kBundleOnly,  // no hashed link
  kNothing,     // neither
};

// A copy of the system trust directory mounted over it, for the life of the child.
class TrustCopy {
 public:
  explicit TrustCopy(Store store = Store::kFull) : links_(store == Store::kFull) {
    copy_ = root_.path() / "certs";
    fs::copy(kTrustDir, copy_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (store != Store::kFull) {
      for (const auto& e : fs::directory_iterator(copy_)) {
        if (IsHashedLink(e)) fs::remove(e.path());
      }
    }
    if (store == Store::kNothing) fs::remove(copy_ / "ca-certificates.crt");
    if (::mount(copy_.c_str(), kTrustDir, nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error("cannot mount over " + std::string(kTrustDir));
  }
  ~TrustCopy() { ::umount2(kTrustDir, MNT_DETACH); }

  // Adds `ca` as update-ca-certificates does: the file, its hashed link, and a new bundle
  // that replaces the old one by rename.
  void Add(const Credentials& ca) {
    fs::path dir(kTrustDir);
    WriteText(dir / "tna-test-ca.pem", ca.cert);
    if (links_)
      fs::create_symlink("tna-test-ca.pem", dir / (tna::testing::SubjectHash(ca.cert) + ".0"));
    ReplaceBundle(Slurp(kBundle) + ca.cert);
  }

  void Remove(const Credentials& ca) {
    fs::path dir(kTrustDir);
    if (links_) fs::remove(dir / (tna::testing::SubjectHash(ca.cert) + ".0"));
    fs::remove(dir / "tna-test-ca.pem");
    std::string bundle = Slurp(kBundle);
    bundle.erase(bundle.find(ca.cert), ca.cert.size());
    ReplaceBundle(bundle);
  }

 private:
  static void ReplaceBundle(const std::string& text) {
    fs::path next = fs::path(kTrustDir) / "ca-certificates.crt.new";
    WriteText(next, text);
    fs::rename(next, kBundle);
  }
  bool links_;
  tna::testing::ScratchDir root_{"tna-trust"};  // removed once the mount is gone
  fs::path copy_;
};

// The error text of one GET, or "status N" when an answer came.
std::string Outcome(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(10);
  HttpResult res = HttpDo(base::Context::Background(), req);
  const std::string prefix = "Get \"" + url + "\": ";
  if (res.error) {
    std::string text = res.error.text();
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : "unexpected form: " + text;
  }
  return "status " + std::to_string(res.status);
}

CertFields Leaf(const std::string& alt_names) {
  return CertFields{.common_name = "tna test server", .alt_names = alt_names};
}

TEST(HttpsTest, VerificationFailuresKeepTheirTexts) {
  struct Case {
    std::string name;
    CertFields fields;
    bool signed_by_trusted_ca;
    std::string want;
  };
  CertFields expired = Leaf("IP:127.0.0.1");
  expired.valid_from_seconds = -7200;
  expired.valid_until_seconds = -3600;
  const std::vector<Case> cases = {
      {"trusted", Leaf("IP:127.0.0.1"), true, "status 204"},
      {"self-signed", Leaf("IP:127.0.0.1"), false,
       "SSL certificate problem: self-signed certificate"},
      {"expired", expired, true, "SSL certificate problem: certificate has expired"},
      {"wrong name", Leaf("DNS:other.test"), true,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  auto run = tna::testing::RunInFreshNamespaces({"link set lo up"}, [&] {
    TrustCopy trust;
    Credentials ca = MakeCertificate({.common_name = "TNA Test Root CA", .ca = true});
    trust.Add(ca);
    std::string out;
    for (const auto& c : cases) {
      TlsServer server(MakeCertificate(c.fields, c.signed_by_trusted_ca ? &ca : nullptr));
      out += Outcome(server.url()) + "\n";
    }
    return out;
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  std::istringstream got(run.text);
  for (const auto& c : cases) {
    std::string line;
    std::getline(got, line);
    EXPECT_EQ(line, c.want) << c.name;
  }
}

TEST(HttpsTest, TrustFollowsTheSystemStoreWithoutARestart) {
  for (Store store : {Store::kFull, Store::kBundleOnly}) {
    SCOPED_TRACE(store == Store::kFull ? "bundle and hashed links" : "bundle only");
    auto run = tna::testing::RunInFreshNamespaces({"link set lo up"}, [store] {
      TrustCopy trust(store);
      Credentials ca = MakeCertificate({.common_name = "TNA Test Root CA", .ca = true});
      std::string out;
      {
        TlsServer server(MakeCertificate(Leaf("IP:127.0.0.1"), &ca));
        out += Outcome(server.url()) + "\n";
        trust.Add(ca);
        out += Outcome(server.url()) + "\n";
      }
      trust.Remove(ca);
      // A server the client has no session with, so the handshake verifies anew.
      TlsServer server(MakeCertificate(Leaf("IP:127.0.0.1"), &ca));
      out += Outcome(server.url()) + "\n";
      return out;
    });
    TNA_REQUIRE_NAMESPACE_RUN(run);
    EXPECT_EQ(run.text,
              "SSL certificate problem: unable to get local issuer certificate\n"
              "status 204\n"
              "SSL certificate problem: unable to get local issuer certificate\n");
  }
}

// A collection visits each of its HTTPS hosts once, in turn: the next collection resumes the
// session of every host instead of a full handshake (certificate chain, signatures), as long as
// the hosts fit the session cache.
TEST(HttpsTest, EveryHostOfACollectionResumesItsSession) {
  const std::vector<int> host_counts = {1, 6, 8};
  auto run = tna::testing::RunInFreshNamespaces({"link set lo up"}, [&] {
    TrustCopy trust;
    Credentials ca = MakeCertificate({.common_name = "TNA Test Root CA", .ca = true});
    trust.Add(ca);
    std::string out;
    for (int hosts : host_counts) {
      std::vector<std::unique_ptr<TlsServer>> servers;
      for (int i = 0; i < hosts; ++i)
        servers.push_back(std::make_unique<TlsServer>(MakeCertificate(Leaf("IP:127.0.0.1"), &ca)));
      std::string failures;
      for (int round = 0; round < 2; ++round) {
        for (const auto& server : servers) {
          std::string outcome = Outcome(server->url());
          if (outcome != "status 204") failures += outcome + "; ";
        }
      }
      int resumed = 0;
      for (const auto& server : servers) resumed += server->resumed();
      out += std::to_string(hosts) + " hosts: " + std::to_string(resumed) + " resumed; " +
             (failures.empty() ? "all answered" : failures) + "\n";
    }
    return out;
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  std::string want;
  for (int hosts : host_counts)
    want += std::to_string(hosts) + " hosts: " + std::to_string(hosts) + " resumed; all answered\n";
  EXPECT_EQ(run.text, want);
}

TEST(HttpsTest, NoTrustStoreFailsWithTheMissingFile) {
  auto run = tna::testing::RunInFreshNamespaces({"link set lo up"}, [] {
    TrustCopy trust(Store::kNothing);
    TlsServer server(MakeCertificate(Leaf("IP:127.0.0.1")));
    return Outcome(server.url());
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  EXPECT_EQ(run.text, "error setting certificate file: " + std::string(kBundle));
}

}  // namespace
}  // namespace tna::net
