#include "dashboard/listen_socket.h"

namespace tna::dashboard {

// SO_REUSEADDR lets a restarted agent bind while its old connections linger in TIME_WAIT; the
// bind still fails while anyone listens on the address.
void ClaimListenAddress(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec) {
  a.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace tna::dashboard
