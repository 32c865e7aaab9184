#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace odx::platform {

namespace {

constexpr size_t MiB = size_t{1} << 20;
constexpr uintptr_t hugePage = 2 * MiB;
// What the heap grows by at once, and how much of it is readied for huge pages up front: more
// than an overview of a thousand domains uses.
constexpr size_t reserve = 64 * MiB;
// Blocks from this size on get a mapping of their own, given back whole when freed: the C
// library's initial setting, kept fixed.
constexpr size_t mmapThreshold = 128 * 1024;

// The threads of this process; 0 when the system does not tell.
size_t threadCount() {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
       !error && task != end; task.increment(error)) {
    ++count;
  }
  return error ? 0 : count;
}

}  // namespace

void prepareHeapForBursts() {
  // Threads that run already keep the heaps they have; and a process with many is not one that
  // ends after a burst.
  if (threadCount() != 1) return;
  // One heap for every thread: a thread's own arena grows a page at a time and hands memory
  // back as soon as it is freed, to fault it in again moments later.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, static_cast<int>(16 * MiB));
  // More than the reserve: freeing it must not hand it back.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * reserve));

  // One block as large as the reserve extends the heap; blocks that large come from the heap
  // only while this lasts, and from their own mapping again after it.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(reserve + MiB));
  auto before = reinterpret_cast<uintptr_t>(sbrk(0));
  void* block = std::malloc(reserve);
  auto after = reinterpret_cast<uintptr_t>(sbrk(0));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmapThreshold));
  if (block == nullptr) return;
  uintptr_t start = (before + hugePage - 1) & ~(hugePage - 1);
  uintptr_t end = after & ~(hugePage - 1);
  // A hint only: where huge pages are off, the heap stays in small pages.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  // The block goes back to the top of the heap, untouched, for the allocations to come.
  std::free(block);
}

}  // namespace odx::platform
