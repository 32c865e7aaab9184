// The process's heap, readied for a burst of allocation.
#pragma once

namespace odx::platform {

// A command that starts a thousand requests at once allocates tens of megabytes within
// milliseconds, and the first touch of every fresh 4 KiB page costs a fault, which on a virtual
// machine makes up much of the command's time. From this call on, every thread allocates from
// the one heap; the heap grows in large steps, keeps up to 128 MiB of freed memory for what
// comes next instead of handing it back at once, and where the system allows it is backed by
// 2 MiB pages. (glibc's allocator on Linux; elsewhere the system's allocator is left as it is.)
//
// That suits a command that ends soon after its burst, never a long-running server: one heap
// serialises the allocations of many threads, and the memory kept stays kept. Call it in such a
// command before it starts a thread; in a process that has more than one thread already (or
// whose threads cannot be counted) it changes nothing.
void prepareHeapForBursts();

}  // namespace odx::platform
