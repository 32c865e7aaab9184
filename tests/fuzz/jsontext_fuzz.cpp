// The JSON scanner and what is built on it: validate, indent, compact and the member readers.
// Besides not crashing, they must agree with each other, keep every token, and accept at least
// what a full JSON parser accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "jsontext/jsontext.h"
#include "support/hidden_runes.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace {

using namespace odx;

// Every part of a document in order, as walk tells it: what a JSON reader gets of it.
class Parts : public jsontext::Visitor {
 public:
  std::vector<std::string> parts;
  void beginObject() override { parts.push_back("{"); }
  void endObject() override { parts.push_back("}"); }
  void beginArray() override { parts.push_back("["); }
  void endArray() override { parts.push_back("]"); }
  void key(std::string key) override { parts.push_back("k" + key); }
  void string(std::string value) override { parts.push_back("s" + value); }
  void literal(std::string_view token) override { parts.push_back("l" + std::string(token)); }
};

std::vector<std::string> partsOf(std::string_view text) {
  Parts parts;
  FUZZ_CHECK(jsontext::walk(text, parts));
  return parts.parts;
}

// Escaping leaves the value as it was and no hidden character raw, only bytes that are not
// UTF-8 (which it copies).
void checkEscaped(std::string_view text) {
  auto visible = jsontext::escape(text, {.html = true, .hidden = true});
  FUZZ_CHECK(visible);
  FUZZ_CHECK(jsontext::validate(*visible));
  FUZZ_CHECK(partsOf(*visible) == partsOf(text));
  FUZZ_CHECK(visible->find_first_of("<>&") == std::string::npos);
  for (size_t i = 0; i < visible->size();) {
    const DecodedRune d = decodeRune(*visible, i);
    FUZZ_CHECK(!d.valid || d.rune < 0x7f || !isHiddenRune(d.rune));
    i += d.size;
  }
}

// What must hold for a text that validate accepts.
void checkValid(std::string_view text) {
  checkEscaped(text);
  auto indented = jsontext::indent(text, "", "  ");
  auto compacted = jsontext::compact(text, false);
  auto escaped = jsontext::compact(text, true);
  FUZZ_CHECK(indented && compacted && escaped);
  FUZZ_CHECK(jsontext::validate(*indented));
  FUZZ_CHECK(jsontext::validate(*compacted));
  FUZZ_CHECK(jsontext::validate(*escaped));
  // Only white space changes: the tokens of the indented text are the tokens of the input.
  FUZZ_CHECK(jsontext::compact(*indented, false).value() == *compacted);
  // White space after the value is kept by indent and dropped by compact.
  const std::string fromCompact = jsontext::indent(*compacted, "", "  ").value();
  FUZZ_CHECK(indented->starts_with(fromCompact));
  FUZZ_CHECK(trimLeft(std::string_view(*indented).substr(fromCompact.size()), jsonSpace).empty());
  FUZZ_CHECK(escaped->find_first_of("<>&") == std::string::npos);

  const std::string_view value = trimLeft(text, jsonSpace);
  if (auto members = jsontext::objectMembers(text)) {
    FUZZ_CHECK(value.front() == '{');
    for (const auto& [key, raw] : *members) FUZZ_CHECK(jsontext::validate(raw));
  } else {
    FUZZ_CHECK(value.front() != '{');
  }
  if (auto elements = jsontext::arrayElements(text)) {
    FUZZ_CHECK(value.front() == '[');
    for (std::string_view raw : *elements) FUZZ_CHECK(jsontext::validate(raw));
    // The library keeps every element, so the counts must agree where it reads the text too.
    if (text.find('\0') == std::string_view::npos &&
        nlohmann::json::accept(text.begin(), text.end())) {
      FUZZ_CHECK(nlohmann::json::parse(text.begin(), text.end()).size() == elements->size());
    }
  } else {
    FUZZ_CHECK(value.front() != '[');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = jsontext::validate(text).has_value();
  if (valid) {
    checkValid(text);
  } else {
    // Nothing is made of a text that is not one JSON value, and the reason is given.
    FUZZ_CHECK(!jsontext::validate(text).error().empty());
    FUZZ_CHECK(!jsontext::indent(text, "", "  "));
    FUZZ_CHECK(!jsontext::compact(text, false));
    FUZZ_CHECK(!jsontext::escape(text, {.hidden = true}));
    // The member readers walk the text once, and find the fault validate finds.
    const std::string reason = jsontext::validate(text).error();
    FUZZ_CHECK(jsontext::objectMembers(text).error() == reason);
    FUZZ_CHECK(jsontext::arrayElements(text).error() == reason);
  }
  // The scanner is at least as lenient as the library, which also refuses invalid UTF-8, lone
  // surrogates and numbers too large for a double. The library skips a byte order mark first
  // and takes a NUL byte for the end of its input, so those texts are not compared.
  if (!text.starts_with("\xef\xbb\xbf") && text.find('\0') == std::string_view::npos &&
      nlohmann::json::accept(text.begin(), text.end())) {
    FUZZ_CHECK(valid);
  }
  return 0;
}
