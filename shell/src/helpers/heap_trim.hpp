#pragma once
// glibc keeps the memory a burst of work has freed for the next allocations, per thread arena, for
// the rest of the run; the bus's worker thread and the main loop both leave theirs after a flood
// of calls. This hands it back to the system once the burst is over.

namespace shell::detail {

// Thread-safe: asks the main loop to give the freed heap back once kTrimDelayMs have passed
// without another ask; asks made meanwhile put it off, so a burst gets one trim, after it.
void trim_heap_soon();

// Long enough for the last answers of a burst to be written and freed by the bus's worker.
inline constexpr unsigned kTrimDelayMs = 200;

}  // namespace shell::detail
