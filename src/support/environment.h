// Environment variables as a value. Code that reads a setting from the environment takes one
// of these; only the program's entry takes a copy of the process's own (platform/process.h), so
// that tests hand in the variables they mean without changing the process.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace odx {

class Environment {
 public:
  // No variables at all.
  Environment() = default;
  Environment(std::initializer_list<std::pair<const std::string, std::string>> variables)
      : variables_(variables) {}

  // The variable's value; empty when it is not set, which counts the same as set and empty.
  std::string get(std::string_view name) const;
  void set(std::string name, std::string value);
  void unset(std::string_view name);

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace odx
