// On Linux and other POSIX systems the system's proxy settings are the environment's.
#include "net/proxy_sys.h"

namespace tna::net::proxysys {

ProxyChoice SystemProxy(const base::Context&, const std::string& url, const std::string& host) {
  return EnvironmentProxy(url, host);
}

}  // namespace tna::net::proxysys
