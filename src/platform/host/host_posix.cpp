/*
 * Reads the host name and the effective user's account name from the system, turning failed calls
 * into error text.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/host.h"
#include "platform/text/text_posix.h"

namespace tna::platform {

base::Expected<std::string> Hostname() {
  char buf[256 + 1] = {};
  // The last byte of the zeroed buffer is never offered, so even a name filling all 256 stays
  // terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return base::Fail("hostname: " + ErrnoText(errno));
  return std::string(buf, strnlen(buf, sizeof buf - 1));
}

base::Expected<std::string> CurrentUserName() {
  const uid_t uid = ::geteuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit: 1024 doubles to 2048 and so on, until at 1 MiB it is
    // reported as an error.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0)
      return base::Fail("user: lookup userid " + std::to_string(uid) + ": " + ErrnoText(rc));
    if (!found) return base::Fail("user: unknown userid " + std::to_string(uid));
    // pw_name points into buf, so it is copied before buf goes.
    return std::string(pw.pw_name ? pw.pw_name : "");
  }
}

}  // namespace tna::platform
