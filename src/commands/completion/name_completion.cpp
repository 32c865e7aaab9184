#include "commands/completion/name_completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/clock_wait.h"
#include "commands/common.h"
#include "commands/completion/name_cache.h"
#include "keyfile/keyfile.h"
#include "support/ascii.h"
#include "support/duration.h"
#include "textout/terminal_safe.h"

namespace odx::commands {

namespace {

using Names = std::vector<cli::Candidate>;

// Where one kind of name comes from: its cache file, the list to ask the service for (its first
// page: a Tab offers at most that many), and the names each item of the list gives.
struct NameSource {
  std::string file;
  std::string path;
  std::function<Names(const nlohmann::json& item)> namesOf;
};

// A name the shell may put on the command line as it is: the shell would read blanks, quotes,
// "$", "*" and their kind, and a terminal its control characters, otherwise than they stand.
bool safeName(std::string_view name) {
  if (name.empty() || textout::terminalSafe(name) != name) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return isAlphanumericASCII(c) ||
           std::string_view("@.-_+=,%:^").find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) >= 0x80;
  });
}

std::string text(const nlohmann::json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  return "";
}

// The names that are safe to offer, whether they came from the service or from the cache.
Names offerable(Names names) {
  Names safe;
  for (cli::Candidate& name : names) {
    if (!safeName(name.value)) continue;
    // A description is one line of text for people.
    name.description = textout::terminalSafe(name.description);
    safe.push_back(std::move(name));
  }
  return safe;
}

// The names of a list page's items; none when it is no such page.
Names namesOfPage(const std::string& answer, const NameSource& source) {
  const nlohmann::json page = nlohmann::json::parse(answer, nullptr, false);
  Names names;
  if (!page.is_object() || !page.contains("data") || !page["data"].is_array()) return names;
  for (const nlohmann::json& item : page["data"]) {
    if (!item.is_object()) continue;
    for (cli::Candidate& name : source.namesOf(item)) names.push_back(std::move(name));
  }
  return offerable(std::move(names));
}

// The key in force, for the cache to tell one key's names from another's; empty when there is
// none or it can't be read, whose names are no key's.
std::string keyInForce(const World& world) {
  auto loaded = keyfile::Load(world.environment, world.configFolder);
  return loaded ? loaded->key : std::string();
}

// How long a Tab waits for the service: ODX_COMPLETION_WAIT when it holds a length of time (at
// most a minute), else completionBudget. A setting that can't be read is passed over, as
// completion tells no errors.
std::chrono::nanoseconds completionWait(const Environment& environment) {
  const auto wait = parseDuration(environment.get("ODX_COMPLETION_WAIT"));
  if (!wait) return completionBudget;
  return std::min<std::chrono::nanoseconds>(*wait, std::chrono::minutes(1));
}

// One Tab's look-up of names: the cache, and the service for what the cache has not fresh,
// all by one deadline.
class NameLookup {
 public:
  explicit NameLookup(World& world)
      : world_(world),
        cache_(world.cacheFolder, httpapi::BaseURL(world.environment), keyInForce(world)),
        deadline_(world.clock->now() + std::chrono::duration_cast<httpapi::Clock::Duration>(
                                           completionWait(world.environment))) {}

  // The names of each source, in order.
  std::vector<Names> lookUp(const std::vector<NameSource>& sources) {
    std::vector<std::optional<CachedNames>> cached;
    std::vector<size_t> toAsk;
    for (size_t i = 0; i < sources.size(); ++i) {
      cached.push_back(cache_.read(sources[i].file));
      if (!cached.back() || !cached.back()->fresh) toAsk.push_back(i);
    }
    std::vector<std::optional<std::string>> answers = ask(sources, toAsk);
    std::vector<Names> names(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      if (answers[i]) {
        names[i] = namesOfPage(*answers[i], sources[i]);
        cache_.write(sources[i].file, names[i]);
      } else if (cached[i]) {
        // Read back from a file, the names pass the same check as the service's.
        names[i] = offerable(std::move(cached[i]->names));
      }
    }
    return names;
  }

  Names lookUp(const NameSource& source) { return std::move(lookUp(std::vector{source})[0]); }

 private:
  // What the service answered by the deadline for each source asked about.
  std::vector<std::optional<std::string>> ask(const std::vector<NameSource>& sources,
                                              const std::vector<size_t>& which) {
    std::vector<std::optional<std::string>> answers(sources.size());
    if (which.empty() || !openSession()) return answers;
    struct Pending : Waitable {
      size_t left = 0;
      std::vector<std::optional<std::string>> answers;
    };
    // The answers that come after the deadline land here too, after this function is gone.
    auto pending = std::make_shared<Pending>();
    pending->left = which.size();
    pending->answers.resize(sources.size());
    for (size_t i : which) {
      session_->readAsync(sources[i].path, [pending, i](Result<std::string> answer) {
        std::lock_guard lock(pending->mutex);
        if (answer) pending->answers[i] = std::move(*answer);
        if (--pending->left == 0) pending->changed.notify_all();
      });
    }
    waitUntil(*world_.clock, deadline_, pending, [&] { return pending->left == 0; });
    std::lock_guard lock(pending->mutex);
    return pending->answers;
  }

  bool openSession() {
    if (!session_ && !sessionFailed_) {
      // A Tab's answers come within a moment, and nothing may be left on the line being typed:
      // no line of the requests' progress.
      World quiet = world_;
      quiet.io.errTerminalFd = -1;
      auto session = commands::openSession(quiet);
      if (session) {
        session_.emplace(std::move(*session));
      } else {
        sessionFailed_ = true;
      }
    }
    return session_.has_value();
  }

  World& world_;
  NameCache cache_;
  httpapi::Clock::TimePoint deadline_;
  std::optional<Session> session_;
  bool sessionFailed_ = false;
};

std::string listPath(std::string_view path) {
  return std::string(path) + "?limit=250";
}

NameSource domainsSource() {
  return {cacheFileName("domains"), listPath("/domains"), [](const nlohmann::json& item) {
            return Names{{text(item, "domain"), ""}};
          }};
}

bool isTrueAt(const nlohmann::json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

// The domains that can send: their own cache file, as they are fewer than the domains.
NameSource sendingDomainsSource() {
  return {cacheFileName("sending-domains"), listPath("/domains"), [](const nlohmann::json& item) {
            if (!isTrueAt(item, "sending_ready") || isTrueAt(item, "banned") ||
                isTrueAt(item, "frozen")) {
              return Names{};
            }
            return Names{{text(item, "domain"), ""}};
          }};
}

NameSource aliasesSource(const std::string& domain) {
  return {cacheFileName("aliases", domain), listPath(domainPath(domain) + "/aliases"),
          [domain](const nlohmann::json& item) {
            return Names{{text(item, "alias") + "@" + domain, ""}};
          }};
}

NameSource rulesSource(const std::string& domain) {
  return {cacheFileName("rules", domain), listPath(domainPath(domain) + "/rules"),
          [](const nlohmann::json& item) {
            const std::string position = text(item, "position");
            const std::string id = text(item, "id");
            return Names{{position, id}, {id, "position " + position}};
          }};
}

NameSource credentialsSource(const std::string& domain) {
  return {cacheFileName("credentials", domain), listPath(domainPath(domain) + "/credentials"),
          [](const nlohmann::json& item) {
            return Names{{text(item, "username"), ""}};
          }};
}

NameSource scheduledSource() {
  return {cacheFileName("scheduled"), listPath("/domains/scheduled-sends"),
          [](const nlohmann::json& item) {
            return Names{{text(item, "log_id"), "to " + text(item, "recipient")}};
          }};
}

Names domains(World& world) {
  return NameLookup(world).lookUp(domainsSource());
}

// A domain first; then, for the second argument, the names second gives for that domain.
cli::CompleteFunc domainThen(World& world, std::function<NameSource(const std::string&)> second) {
  return [&world, second](const cli::Args& args, std::string_view) -> Names {
    if (args.empty()) return domains(world);
    if (args.size() == 1 && second) return NameLookup(world).lookUp(second(args[0]));
    return {};
  };
}

}  // namespace

cli::CompleteFunc completeDomain(World& world) {
  return domainThen(world, nullptr);
}

cli::CompleteFunc completeDomainAndRule(World& world) {
  return domainThen(world, rulesSource);
}

cli::CompleteFunc completeDomainAndCredential(World& world) {
  return domainThen(world, credentialsSource);
}

cli::CompleteFunc completeAliasAddress(World& world) {
  return [&world](const cli::Args& args, std::string_view toComplete) -> Names {
    if (!args.empty()) return {};
    // Once "@" is typed, only the domains that begin with what follows it.
    const size_t at = toComplete.rfind('@');
    const std::string_view domainTyped =
        at == std::string_view::npos ? std::string_view() : toComplete.substr(at + 1);
    NameLookup lookup(world);
    std::vector<NameSource> sources;
    for (const cli::Candidate& domain : lookup.lookUp(domainsSource())) {
      if (domain.value.starts_with(domainTyped)) sources.push_back(aliasesSource(domain.value));
    }
    Names addresses;
    for (Names& names : lookup.lookUp(sources)) {
      std::move(names.begin(), names.end(), std::back_inserter(addresses));
    }
    return addresses;
  };
}

cli::CompleteFunc completeSenderAddress(World& world) {
  return [&world](const cli::Args&, std::string_view toComplete) -> Names {
    const size_t at = toComplete.rfind('@');
    const std::string_view domainTyped =
        at == std::string_view::npos ? std::string_view() : toComplete.substr(at + 1);
    NameLookup lookup(world);
    std::vector<NameSource> sources;
    Names addresses;
    for (const cli::Candidate& domain : lookup.lookUp(sendingDomainsSource())) {
      if (!domain.value.starts_with(domainTyped)) continue;
      sources.push_back(aliasesSource(domain.value));
      // Any name may send from a domain that can send, not only an alias's.
      if (at != std::string_view::npos && at > 0) {
        const std::string typed = std::string(toComplete.substr(0, at)) + "@" + domain.value;
        if (safeName(typed)) addresses.push_back({typed, ""});
      }
    }
    for (Names& names : lookup.lookUp(sources)) {
      for (cli::Candidate& name : names) {
        if (std::none_of(addresses.begin(), addresses.end(),
                         [&](const cli::Candidate& c) { return c.value == name.value; })) {
          addresses.push_back(std::move(name));
        }
      }
    }
    return addresses;
  };
}

cli::CompleteFunc completeScheduledLogId(World& world) {
  return [&world](const cli::Args& args, std::string_view) -> Names {
    if (!args.empty()) return {};
    return NameLookup(world).lookUp(scheduledSource());
  };
}

cli::CompleteFunc completeChoices(std::vector<cli::Candidate> choices) {
  return [choices = std::move(choices)](const cli::Args&, std::string_view) { return choices; };
}

}  // namespace odx::commands
