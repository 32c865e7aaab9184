#include "platform/heap.h"

namespace odx::platform {

// Windows' heap has no such settings: every allocation goes on as usual.
void prepareHeapForBursts() {}

}  // namespace odx::platform
