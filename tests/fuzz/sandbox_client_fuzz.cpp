// What the sandbox's client commands read from the command line and the environment: the
// sandbox's URL (--url, ODX_API_URL) and the record kinds of publish-dns --records. A URL read
// names a loopback host, a port from 1 to 65535 and a path without a trailing "/"; the kinds
// read are known ones, each once, and read back the same when written as one list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "sandbox/dns.h"
#include "sandbox/options.h"
#include "sandbox/publish_dns_command.h"
#include "support/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto url = odx::sandbox::parseSandboxURL(text)) {
    FUZZ_CHECK(odx::sandbox::isLoopbackAddress(url->host));
    FUZZ_CHECK(url->port >= 1 && url->port <= 65535);
    FUZZ_CHECK(!url->path.ends_with('/'));
  }
  if (const auto kinds = odx::sandbox::parseRecordKinds({text})) {
    for (auto kind = kinds->begin(); kind != kinds->end(); ++kind) {
      FUZZ_CHECK(std::find(odx::sandbox::kDnsRoles.begin(), odx::sandbox::kDnsRoles.end(), *kind) !=
                 odx::sandbox::kDnsRoles.end());
      FUZZ_CHECK(std::find(kinds->begin(), kind, *kind) == kind);
    }
    const auto again = odx::sandbox::parseRecordKinds({odx::join(*kinds, ",")});
    FUZZ_CHECK(again && *again == *kinds);
  }
  return 0;
}
