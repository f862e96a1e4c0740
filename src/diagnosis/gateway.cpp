#include "diagnosis/gateway.h"

#include <vector>

#include "collector/util.h"
#include "diagnosis/address_range.h"
#include "diagnosis/echo_figures.h"
#include "net/icmp_echo.h"

namespace tna::diagnosis {

model::GatewayTest TestGateway(const base::Context& ctx, const std::string& address,
                               const GatewayPlan& plan) {
  using Clock = net::EchoSocket::Clock;
  model::GatewayTest test;
  test.Address = address;
  auto socket = net::EchoSocket::Open(address, plan.answer_wait);
  if (!socket) {
    test.Error = socket.error().text();
    return test;
  }
  test.Method = net::EchoMethodName(socket->method());

  // A default hop limit: the gateway is one hop away, and a larger limit changes nothing.
  constexpr int kHopLimit = 64;
  std::vector<double> rtts;
  int sent = 0;
  auto next_send = Clock::now();
  auto last_wait = next_send;
  while (true) {
    if (sent < plan.echoes && Clock::now() >= next_send) {
      if (base::Error err = socket->Send(static_cast<uint16_t>(sent), kHopLimit)) {
        test.Error = err.text();
        break;
      }
      ++sent;
      last_wait = Clock::now() + plan.answer_wait;
      next_send += plan.spacing;
    }
    if (sent == plan.echoes && (static_cast<int>(rtts.size()) == sent || Clock::now() >= last_wait))
      break;
    const auto until = sent < plan.echoes ? next_send : last_wait;
    auto answers = socket->Receive(ctx, until);
    if (!answers) {
      test.Error = answers.error().text();
      break;
    }
    for (const auto& a : *answers) {
      // The gateway's own answer: an echo reply, or (UDP) its "port unreachable".
      if (a.kind == net::EchoAnswer::Kind::kReply && SameAddress(a.from, address))
        rtts.push_back(collector::milliseconds(a.rtt));
    }
  }
  FillEchoFigures(sent, rtts, test);
  return test;
}

}  // namespace tna::diagnosis
