// parseDuration's reading of lengths of time typed on the command line. Whatever the text, a
// length read is never negative, and the length written back as Go writes it reads as the same
// length.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "support/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto length = odx::parseDuration(text);
  if (!length) return 0;
  FUZZ_CHECK(length->count() >= 0);
  const auto again = odx::parseDuration(odx::formatDuration(*length));
  FUZZ_CHECK(again && *again == *length);
  return 0;
}
