#pragma once
// Starting threads: every detached thread of the program starts here, so that a thread the system
// refuses ends the request that needed it, not the whole program.
#include <functional>
#include <string>

namespace brenvik {

// Starts `body` on a detached thread; false when the system cannot start one (`body` is then
// dropped without running).
bool start_detached_thread(std::function<void()> body);

// A thread starter: `start_detached_thread`, or in a test one that refuses.
using ThreadStarter = std::function<bool(std::function<void()>)>;

// The system's text for a refused thread, for the request that fails with it. With the default
// attributes a thread is refused only for want of resources (or of room under the process limit).
std::string thread_refused_text();

}  // namespace brenvik
