#include <winsock2.h>

#include "dashboard/listen_socket.h"

namespace tna::dashboard {

// On Windows SO_REUSEADDR would let the bind succeed on a port another program listens on
// (Prometheus, say), and the two would then share its connections at random. Exclusive use
// makes that bind fail and keeps others from binding over ours; should the connections of an
// agent that just ended still hold the port, the listener's retries wait them out.
void ClaimListenAddress(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec) {
  using exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  a.set_option(exclusive(true), ec);
}

}  // namespace tna::dashboard
