#include "dashboard/listen_socket.h"

namespace tna::dashboard {

// Nothing to set: on Windows SO_REUSEADDR would let the bind succeed on a port another
// program listens on (Prometheus, say), and the two would then share its connections at
// random. The plain bind fails there, and still binds while connections of an agent that
// just ended linger (SO_EXCLUSIVEADDRUSE would wait for those).
void ClaimListenAddress(boost::asio::ip::tcp::acceptor&, boost::system::error_code& ec) {
  ec.clear();
}

}  // namespace tna::dashboard
