// Trust over OpenSSL: one X509_STORE per easy handle, handed to every TLS context libcurl makes
// for that handle, instead of libcurl reading the CA bundle into a new store per connection.
// The store looks issuers up in the hashed certificate directory (only the ones a chain needs
// are ever read), or loads the bundle when there is no such directory.
#include <dirent.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cctype>
#include <cstring>
#include <utility>

#include "net/tls_trust.h"

namespace tna::net {

namespace {

// The locations libcurl was built with (the system's bundle and hashed directory).
struct Locations {
  std::string bundle;
  std::string dir;
};

const Locations& SystemLocations() {
  static const Locations locations = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return Locations{v->cainfo ? v->cainfo : "", v->capath ? v->capath : ""};
  }();
  return locations;
}

// What identifies one version of a file or directory on disk.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  static Stamp Of(const std::string& path) {
    Stamp s;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
  }
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// "1a2b3c4d.0": the name of a link in a hashed certificate directory.
bool IsHashedName(const char* name) {
  size_t i = 0;
  for (; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  if (name[i++] != '.' || !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  while (std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  return name[i] == '\0';
}

bool HasHashedLinks(const std::string& dir) {
  if (dir.empty()) return false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    if (IsHashedName(e->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

struct TlsTrust::Impl {
  X509_STORE* store = nullptr;
  // The bundle and the directory as they were when `store` was made. Package updates of the
  // trust store replace the bundle and relink the directory, so either changes then.
  std::array<Stamp, 2> made_from;
  std::string error;

  ~Impl() { X509_STORE_free(store); }

  // Makes the store anew when there is none yet or the trust store changed on disk.
  bool Refresh() {
    const Locations& where = SystemLocations();
    std::array<Stamp, 2> now{Stamp::Of(where.bundle), Stamp::Of(where.dir)};
    if (store && now == made_from) return true;
    X509_STORE* fresh = X509_STORE_new();
    bool loaded =
        fresh && (HasHashedLinks(where.dir)
                      ? X509_STORE_load_path(fresh, where.dir.c_str())
                      : !where.bundle.empty() && X509_STORE_load_file(fresh, where.bundle.c_str()));
    // Nothing of a failed load may reach the texts of the handshake's own errors.
    ERR_clear_error();
    if (!loaded) {
      X509_STORE_free(fresh);
      // The text libcurl gives when it cannot read the bundle itself.
      error = "error setting certificate file: " + where.bundle;
      return false;
    }
    X509_STORE_free(store);
    store = fresh;
    made_from = now;
    return true;
  }

  // Called by libcurl for every new TLS connection of the handle, before the handshake.
  static CURLcode OnSslContext(CURL*, void* ssl_ctx, void* self) {
    auto* trust = static_cast<Impl*>(self);
    if (!trust->Refresh()) return CURLE_SSL_CACERT_BADFILE;
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set1_cert_store(ctx, trust->store);
    // libcurl asks OpenSSL to free a connection's 16 KiB record buffers whenever they are
    // empty, so they were made again for nearly every record read and message written: about
    // 250 KB of allocations per handshake, and the size of the body again for a download.
    // A connection now keeps one of each until it closes.
    SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    return CURLE_OK;
  }
};

TlsTrust::TlsTrust() : impl_(std::make_unique<Impl>()) {}
TlsTrust::~TlsTrust() = default;

void TlsTrust::Apply(CurlOptions& options) {
  impl_->error.clear();
  // libcurl reads no trust files of its own and caches no store: ours holds the trust.
  TNA_CURL_SET(options, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  TNA_CURL_SET(options, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  TNA_CURL_SET(options, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  TNA_CURL_SET(options, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnSslContext);
  TNA_CURL_SET(options, CURLOPT_SSL_CTX_DATA, static_cast<void*>(impl_.get()));
}

std::string TlsTrust::TakeError() { return std::exchange(impl_->error, std::string()); }

}  // namespace tna::net
