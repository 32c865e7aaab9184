/*
 * The map's std::less<> comparator lets get and unset search by string_view without building a
 * std::string; set replaces a value already there.
 */
#include "support/environment.h"

namespace odx {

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
