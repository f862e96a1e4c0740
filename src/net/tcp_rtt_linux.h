#pragma once

#ifndef __linux__
#error "Linux only: reads the kernel's TCP_INFO"
#endif

#include <chrono>
#include <optional>

// Linux only: round trips the kernel measured on a connection.
namespace tna::net {

// The round trip of a connected socket's handshake as the kernel timed it, from the SYN's
// departure to the SYN-ACK's arrival: free of the wait before this process runs again, which
// on a busy PC can be longer than the round trip itself. None when the kernel took no sample
// or the SYN was sent again (the caller's own clock then holds what the wait really was).
std::optional<std::chrono::microseconds> HandshakeRoundTrip(int fd);

}  // namespace tna::net
