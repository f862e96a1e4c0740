#include "support/local_address.h"

#include <chrono>
#include <vector>

#include "support/subprocess.h"

namespace tna::testing {

namespace {

std::string RunIp(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/sbin/ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = RunProgram(argv, "/", std::chrono::seconds(30));
  if (r.exit_code == 0) return "";
  return "ip failed (" + std::to_string(r.exit_code) + "): " + r.err;
}

}  // namespace

LocalAddress::LocalAddress(std::string name, const std::string& cidr) : name_(std::move(name)) {
  problem_ = RunIp({"link", "add", name_, "type", "veth", "peer", "name", name_ + "p"});
  if (problem_.empty()) problem_ = RunIp({"addr", "add", cidr, "dev", name_});
  if (problem_.empty()) problem_ = RunIp({"link", "set", name_, "up"});
}

LocalAddress::~LocalAddress() { (void)RunIp({"link", "del", name_}); }

}  // namespace tna::testing
