#include "net/http_pool.h"

namespace tna::net {

HandlePool::Handle::~Handle() {
  if (multi) curl_multi_cleanup(multi);
  if (easy) curl_easy_cleanup(easy);
}

HandlePool& HandlePool::Get() {
  static HandlePool* pool = new HandlePool;
  return *pool;
}

HandlePool::HandlePool() {
  if (CURLcode c = curl_global_init(CURL_GLOBAL_DEFAULT); c != CURLE_OK) {
    setup_error_ = std::string("libcurl could not start: ") + curl_easy_strerror(c);
    return;
  }
  share_ = curl_share_init();
  if (!share_) {
    setup_error_ = "libcurl could not make its share";
    return;
  }
  struct {
    const char* name;
    CURLSHcode code;
  } const steps[] = {
      {"LOCKFUNC", curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::Lock)},
      {"UNLOCKFUNC", curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::Unlock)},
      {"USERDATA", curl_share_setopt(share_, CURLSHOPT_USERDATA, this)},
      {"SHARE DNS", curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS)},
      {"SHARE SSL_SESSION", curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)},
      {"SHARE CONNECT", curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT)},
  };
  for (const auto& step : steps) {
    if (step.code != CURLSHE_OK) {
      setup_error_ = std::string("libcurl refused share option ") + step.name + ": " +
                     curl_share_strerror(step.code);
      return;
    }
  }
}

base::Expected<HandlePool::Lease> HandlePool::Take() {
  {
    std::lock_guard lock(pool_mu_);
    if (!idle_.empty()) {
      Lease lease(*this, std::move(idle_.back()));
      idle_.pop_back();
      return lease;
    }
  }
  auto h = std::make_unique<Handle>();
  h->easy = curl_easy_init();
  h->multi = curl_multi_init();
  if (!h->easy || !h->multi) return base::Fail("libcurl could not make a transfer handle");
  h->share = share_;
  return Lease(*this, std::move(h));
}

void HandlePool::Give(std::unique_ptr<Handle> h) {
  std::lock_guard lock(pool_mu_);
  idle_.push_back(std::move(h));
}

void HandlePool::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HandlePool*>(self)->locks_[Index(data)].lock();
}

void HandlePool::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<HandlePool*>(self)->locks_[Index(data)].unlock();
}

size_t HandlePool::Index(curl_lock_data d) {
  auto i = static_cast<size_t>(d);
  return i < kLocks ? i : 0;
}

}  // namespace tna::net
