#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tna::dashboard {

// Sets the options a listening socket needs before its bind, so that the bind fails while
// another program listens on the address, and succeeds while only connections of an earlier
// agent linger. Each system's own file says how.
void ClaimListenAddress(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec);

}  // namespace tna::dashboard
