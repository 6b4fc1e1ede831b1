#pragma once
// The console face's numbered text menu.
#include "device/command_context.hpp"

namespace brenvik {

// The numbered text menu of `brenvik menu`. Runs the commands' own operations on `ctx` (choices 2
// and 6 set or remove --from in it) and keeps going after a failure; it ends when the user picks 0
// or gives an empty answer, which is also what the end of standard input gives. Never fails.
Status run_console_menu(CliContext& ctx);

}  // namespace brenvik
