#pragma once

#include <string>

namespace tna::testing {

// A new local address in the test's own network namespace, for as long as the object lives:
// one end of a veth pair, up, holding `cidr` ("10.77.0.1/24"). The other end stays down, so
// nothing leaves the namespace.
class LocalAddress {
 public:
  LocalAddress(std::string name, const std::string& cidr);
  ~LocalAddress();
  LocalAddress(const LocalAddress&) = delete;
  LocalAddress& operator=(const LocalAddress&) = delete;

  // Empty when the address is in place, else why not.
  const std::string& problem() const { return problem_; }

 private:
  std::string name_;
  std::string problem_;
};

}  // namespace tna::testing
