#include "support/environment.h"

#include <unistd.h>

#include <cstdlib>

namespace odx {

Environment Environment::ofProcess() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    size_t equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    // The first of a name that is set twice counts, as for getenv.
    environment.variables_.emplace(variable.substr(0, equals), variable.substr(equals + 1));
  }
  return environment;
}

std::string Environment::get(std::string_view name) const {
  auto found = variables_.find(name);
  return found == variables_.end() ? std::string() : found->second;
}

void Environment::set(std::string name, std::string value) {
  variables_.insert_or_assign(std::move(name), std::move(value));
}

void Environment::unset(std::string_view name) {
  if (auto found = variables_.find(name); found != variables_.end()) variables_.erase(found);
}

}  // namespace odx
