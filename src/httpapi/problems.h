// An answer of the service as what the caller is given: its body, or for an error status the
// Problem that its body describes.
#pragma once

#include <string>

#include "httpapi/transfer.h"
#include "support/error.h"

namespace odx::httpapi {

// What the caller gets: the body of a success, or the error answer as a Problem.
Result<std::string> outcome(Result<Answer> answer);

}  // namespace odx::httpapi
