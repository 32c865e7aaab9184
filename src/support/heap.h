// The process's heap, readied for bursts of allocation.
#pragma once

namespace odx {

// A command that starts a thousand requests at once allocates tens of megabytes within
// milliseconds, and the first touch of every fresh 4 KiB page costs a fault, which on a virtual
// machine makes up much of the command's time. From this call on, every thread allocates from
// the one heap; the heap grows in large steps, keeps up to 128 MiB of freed memory for what
// comes next instead of handing it back at once, and where the system allows it is backed by
// 2 MiB pages. Call it first thing in main, before any thread starts.
void prepareHeapForBursts();

}  // namespace odx
