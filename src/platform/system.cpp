/*
 * Names the processor the build targets, chosen by compiler macros, so a 386 build says "386" on a
 * 64-bit machine too.
 */
#include "platform/system.h"

namespace odx::platform {

std::string_view processorName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace odx::platform
