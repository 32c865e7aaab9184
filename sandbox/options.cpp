/*
 * Tells loopback addresses from others by parsing the text with inet_pton, so a name such as
 * localhost never passes.
 */
#include "sandbox/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace odx::sandbox {

namespace {

bool isLoopbackV4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool isLoopbackV6(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
}

}  // namespace

bool isLoopbackAddress(const std::string& host) {
  return isLoopbackV4(host) || isLoopbackV6(host);
}

}  // namespace odx::sandbox
