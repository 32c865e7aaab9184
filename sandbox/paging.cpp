/*
 * Cuts a list into pages and turns the place where a page ended into text the client sends back.
 * The query is read into a limit and a sequence number to continue after; the page builder skips
 * items up to that number, fills the page and, if items remain, puts the last number it handed out
 * into a new cursor. That cursor is accepted later only if its check and list name match, so
 * reading and building must be given the same list name and secret.
 */
#include "sandbox/paging.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "support/numbers.h"

namespace odx::sandbox {

namespace {

constexpr std::string_view kBase64URL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Bits not yet written wait at the low end of buffer, and no "=" padding is added. The byte 0x4D
// gives 010011 (T), then its last two bits, filled with zeros to 010000 (Q): "TQ".
std::string base64URL(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64URL[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += kBase64URL[(buffer << (6 - bits)) & 0x3f];
  return out;
}

// Fails on a character outside the alphabet, "=" included. Fewer than eight bits left at the end
// make no byte and are dropped: "TQ" gives 0x4D and leaves four.
bool fromBase64URL(std::string_view text, std::string& out) {
  out.clear();
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    size_t value = kBase64URL.find(c);
    if (value == std::string_view::npos) return false;
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return true;
}

// FNV-1a over the secret and the cursor's content: not a MAC, but no client guesses it.
std::string check(std::string_view secret, std::string_view content) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  mix(secret);
  // Keeps the end of the secret apart from the start of the content; without it "ab" with "c"
  // would hash like "a" with "bc".
  mix("\n");
  mix(content);
  return fmt::format("{:016x}", hash);
}

FieldError badCursor() {
  return FieldError{"cursor",
                    "This cursor isn't one we gave out for this list. Start again "
                    "from the first page, without a cursor."};
}

}  // namespace

std::string makeCursor(std::string_view list, uint64_t after, std::string_view secret) {
  std::string content = fmt::format("{}\n{}", list, after);
  return base64URL(fmt::format("{}\n{}", content, check(secret, content)));
}

std::expected<PageRequest, Problem> readPageRequest(const Query& query, std::string_view list,
                                                    std::string_view secret) {
  PageRequest page;
  std::vector<FieldError> errors;
  if (auto it = query.find("limit"); it != query.end()) {
    const std::string& text = it->second;
    const std::optional<uint64_t> value = parseDigits(text);
    if (!value || *value < 1 || *value > kMaxPageSize) {
      errors.push_back(
          FieldError{"limit", fmt::format("Give a number from 1 to {}.", kMaxPageSize)});
    } else {
      page.limit = static_cast<size_t>(*value);
    }
  }
  if (auto it = query.find("cursor"); it != query.end()) {
    std::string decoded;
    bool good = false;
    // A cursor is short; a long one is no cursor of ours and is not worth decoding.
    if (it->second.size() <= 512 && fromBase64URL(it->second, decoded)) {
      // Splits from the back, as the check and the number hold no newline: "domains\n7\n<check>"
      // gives the content "domains\n7", then the list "domains" and the number 7.
      size_t first = decoded.rfind('\n');
      if (first != std::string::npos && first > 0) {
        std::string_view content(decoded.data(), first);
        std::string_view sum(decoded.data() + first + 1, decoded.size() - first - 1);
        size_t second = content.rfind('\n');
        if (sum == check(secret, content) && second != std::string_view::npos &&
            content.substr(0, second) == list) {
          const std::optional<uint64_t> after = parseDigits(content.substr(second + 1));
          good = after.has_value();
          if (after) page.after = *after;
        }
      }
    }
    if (!good) errors.push_back(badCursor());
  }
  if (!errors.empty()) return std::unexpected(invalidFields(std::move(errors)));
  return page;
}

Json pageOf(const std::vector<std::pair<uint64_t, Json>>& items, const PageRequest& page,
            std::string_view list, std::string_view secret) {
  Json data = Json::array();
  uint64_t last = page.after;
  bool more = false;
  for (const auto& [seq, item] : items) {
    if (seq <= page.after) continue;
    // Only an item beyond a full page proves there is more. With limit 2 after 5, items 5, 6, 7, 9
    // give 6 and 7; 9 sets more, and the cursor carries 7. Without the 9, has_more is false and
    // the cursor empty.
    if (data.size() == page.limit) {
      more = true;
      break;
    }
    data.push_back(item);
    last = seq;
  }
  return Json{{"data", std::move(data)},
              {"next_cursor", more ? makeCursor(list, last, secret) : std::string()},
              {"has_more", more}};
}

}  // namespace odx::sandbox
