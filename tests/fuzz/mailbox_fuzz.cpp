// The mailbox parser: one address as people write it in a header, with a display name, quoted
// strings, comments, folding and encoded words. What it returns must be a mailbox it reads
// again as the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "mail/mailbox.h"
#include "support/utf8.h"

namespace {

using namespace odx::mail;

// A control character other than the tab, which a quoted string may hold.
bool hasControl(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parseMailbox(text);
  // A plain address is a mailbox that the parser reads as that address alone.
  if (isPlainAddress(text)) {
    FUZZ_CHECK(parsed && parsed->address == text && parsed->name.empty());
  }
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  const Mailbox& box = *parsed;
  FUZZ_CHECK(box.address.find('@') != std::string::npos);
  FUZZ_CHECK(odx::isValidUtf8(box.address) && odx::isValidUtf8(box.name));
  FUZZ_CHECK(!hasControl(box.address) && !hasControl(box.name));

  // The address alone is a mailbox of its own, with no name.
  auto again = parseMailbox(box.address);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->address == box.address && again->name.empty());
  return 0;
}
