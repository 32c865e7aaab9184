// The reading of an answer's status line and headers, line by line as curl hands them over:
// whatever the server sends, the status is a number of at most three digits, the reason phrase
// and the values kept are trimmed and end no line, the answer counts as started only with a
// final status, and a line is refused only when the headers have grown past their limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "httpapi/transfer.h"

namespace {

// Text within one line, without the blanks around it or the carriage return that ends a line.
bool trimmedLine(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return text.empty() || (!blank(text.front()) && !blank(text.back()) && text.back() != '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  odx::httpapi::Exchange exchange;
  while (!rest.empty()) {
    // Each line with its line end, as curl passes it.
    const size_t end = rest.find('\n');
    const size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    const bool taken = odx::httpapi::takeHeaderLine(exchange, rest.substr(0, length));
    rest.remove_prefix(length);
    FUZZ_CHECK(taken || exchange.headersTooLarge);
    if (!taken) break;

    const auto& answer = exchange.answer;
    FUZZ_CHECK(answer.status >= 0 && answer.status <= 999);
    FUZZ_CHECK(!exchange.answerStarted || answer.status >= 200);
    FUZZ_CHECK(trimmedLine(exchange.reason));
    FUZZ_CHECK(!answer.retryAfter || trimmedLine(*answer.retryAfter));
    FUZZ_CHECK(!exchange.location || trimmedLine(*exchange.location));
  }
  return 0;
}
