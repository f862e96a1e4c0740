#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/tls_trust.h"

namespace tna::net {

// The libcurl handles behind every exchange of the process: libcurl's global state, one share
// of connections, name lookups and TLS sessions, and the easy handles that are not in use, each
// driven by a multi handle of its own so that cancellation wakes its wait at once, and kept
// between exchanges with its TLS trust.
class HandlePool {
 public:
  // An easy handle with its multi handle, trust and error buffer.
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // The pool's share; the exchange attaches the handle to it after every reset.
    CURLSH* share = nullptr;
    TlsTrust trust;
    char errbuf[CURL_ERROR_SIZE];

    ~Handle();
  };

  // A handle on loan for one exchange; it goes back to the pool when the loan ends.
  class Lease {
   public:
    Lease(HandlePool& pool, std::unique_ptr<Handle> h) : pool_(&pool), handle_(std::move(h)) {}
    Lease(Lease&&) noexcept = default;
    ~Lease() {
      if (handle_) pool_->Give(std::move(handle_));
    }
    Handle& operator*() const { return *handle_; }

   private:
    HandlePool* pool_;
    std::unique_ptr<Handle> handle_;
  };

  // The process's pool. It lives for the whole process (never destroyed, so no exchange can
  // outlive it); connections close at exit.
  static HandlePool& Get();

  // Set when libcurl cannot be used at all.
  const std::string& setup_error() const { return setup_error_; }

  // An idle handle, or a new one; the text of the failure when none can be made.
  base::Expected<Lease> Take();

 private:
  HandlePool();
  void Give(std::unique_ptr<Handle> h);

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);
  static size_t Index(curl_lock_data d);
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;

  std::string setup_error_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> locks_;
  std::mutex pool_mu_;
  // One handle per exchange under way at once; with one caller at a time, just one.
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace tna::net
