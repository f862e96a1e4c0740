#pragma once

#include <curl/curl.h>

#include <string>

namespace tna::net {

// Collects the outcome of the options set on one easy handle, so that a transfer never starts
// with an option missing (a protocol restriction or a verification setting, for instance)
// because libcurl refused it.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* easy) : easy_(easy) {}

  CURL* easy() const { return easy_; }
  // Keeps the first refusal.
  void Check(CURLoption option, CURLcode code) {
    if (code != CURLE_OK && code_ == CURLE_OK) {
      code_ = code;
      refused_ = option;
    }
  }
  bool ok() const { return code_ == CURLE_OK; }
  // "libcurl refused option SSL_VERIFYPEER: <libcurl's reason>"
  std::string Error() const {
    const curl_easyoption* known = curl_easy_option_by_id(refused_);
    std::string name = known ? known->name : std::to_string(static_cast<int>(refused_));
    return "libcurl refused option " + name + ": " + curl_easy_strerror(code_);
  }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
  CURLoption refused_{};
};

}  // namespace tna::net

// Sets one option through curl_easy_setopt itself, so that libcurl's compile-time type checks
// of the value still apply, and records a refusal in `options`.
#define TNA_CURL_SET(options, option, value) \
  (options).Check((option), curl_easy_setopt((options).easy(), (option), (value)))
