#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tna::base {

// What a caller may act on, so that none has to compare texts. Set only by the code that
// makes such errors; a wrapping error is kOther again.
enum class ErrorKind {
  kOther,
  kCanceled,          // the stop context was cancelled
  kDeadlineExceeded,  // the stop context's deadline passed
  kNotFound,          // the file to read does not exist
  kNotRegularFile,    // the path names a directory, device, pipe or socket, not a file
  kNoAnswer,          // the peer never answered: no name, no connection, no TLS, time limit
};

// An error value: either empty (no error) or a text, optionally wrapping the error that caused
// it. Texts are final: a caller that adds context builds a new error around the old one.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther)
      : present_(true), kind_(kind), text_(std::move(text)) {}

  // An error with the already formatted `text` that keeps `cause` reachable.
  static Error Wrap(std::string text, Error cause) {
    Error e(std::move(text));
    if (cause) e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  explicit operator bool() const noexcept { return present_; }
  const std::string& text() const noexcept { return text_; }
  ErrorKind kind() const noexcept { return kind_; }
  // The wrapped cause, or nullptr.
  const Error* cause() const noexcept { return cause_.get(); }

 private:
  bool present_ = false;
  ErrorKind kind_ = ErrorKind::kOther;
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace tna::base
