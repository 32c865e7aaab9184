// What a command shows on standard error of the requests it makes: with ODX_DEBUG=api, a line
// for each attempt (the trace); and when standard error is a terminal, while the service has
// not answered for a second, one line that says what is waited for and for how long, or, after
// a 429 answer, how long until it is asked again. That line is rewritten in place and erased as
// soon as an answer comes, so it is gone before the command writes what it answered.
#pragma once

#include <memory>

#include "commands/world.h"
#include "httpapi/request_watch.h"

namespace odx::commands {

// The watch for the world's sessions; null when it would show nothing.
std::shared_ptr<httpapi::RequestWatch> requestLines(const World& world);

// Whether ODX_DEBUG asks for the trace of requests: "api" among its words, which commas or
// blanks part.
bool tracesRequests(const Environment& environment);

}  // namespace odx::commands
