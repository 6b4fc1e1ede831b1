#pragma once
// Nothing a test starts outlives it: see process_reaper.cpp. Linux only.

namespace brenvik::test {

// Kills every process still running below this one, orphans of its children included, and
// returns once none is left.
void end_processes_below();

}  // namespace brenvik::test
