// Lengths of time as people write them on a command line, in the form Go's tools use: "90s",
// "10m", "1h30m", "1.5h", "250ms".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace odx {

// One or more decimal numbers, each with an optional fraction and one of the units "ns", "us"
// (or "µs"), "ms", "s", "m" and "h", added up; "0" alone is zero. Nothing for any other text, a
// sign included, or a length beyond what nanoseconds in 64 bits hold (about 292 years).
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The length as Go writes it: "1h30m0s", "30m0s", "1m5s", "1.5s", "250ms", "0s". A negative
// length is written with a "-" before it.
std::string formatDuration(std::chrono::nanoseconds length);

}  // namespace odx
