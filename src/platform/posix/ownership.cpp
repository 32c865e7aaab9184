/*
 * Supplies the words for commands shown in messages: shell-quoted text and the effective user's
 * name.
 */
#include "platform/posix/ownership.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace odx::platform {

std::string shellWord(std::string_view text) {
  // Empty text is not plain: it becomes '', which a shell still takes as a word.
  bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string word = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and reopens them:
  // a'b becomes 'a'\''b'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string userName() {
  char buffer[4096];
  passwd entry;
  passwd* found = nullptr;
  uid_t uid = ::geteuid();
  // A user without an entry gives 0 with found left null, so both are checked.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace odx::platform
