#pragma once
// Windows only: standard output and error that are pipes are relayed through a pipe of our own,
// so that a print never fails (and {fmt} never throws) when the reader has gone away, as when the
// window that runs us as a task closes. The bytes are then dropped and the command runs to its end.
#include <windows.h>

namespace brenvik {

// Called once at start, before anything is printed.
void relay_output_pipes();
// Called before the process ends: waits until everything printed has been passed on.
void drain_output_pipes();

}  // namespace brenvik
