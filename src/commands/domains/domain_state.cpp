/*
 * Turns the state fields of a domain record into words, shared so that the overview table and the
 * settings listing name a state alike.
 */
#include "commands/domains/domain_state.h"

#include <vector>

#include "commands/common.h"
#include "support/strings.h"

namespace odx::commands {

std::string domainNote(const platform::TimeZone& zone, const httpapi::Domain& domain) {
  std::vector<std::string> words;
  if (domain.Banned) words.emplace_back("blocked");
  if (domain.Frozen) words.emplace_back("frozen");
  if (!domain.RemovalAt.empty()) {
    words.push_back("removal on " + formatTime(zone, domain.RemovalAt, TimeLayout::Date));
  }
  // With no state set this is empty, and settings then leaves its Note line out.
  return join(words, ", ");
}

std::string readiness(bool ready) {
  return ready ? "active" : "not active";
}

}  // namespace odx::commands
