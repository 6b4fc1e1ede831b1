#pragma once
// The command `setup`, which only runs on macOS and Linux hosts (the command table refuses it
// elsewhere).
#include "device/command_context.hpp"

namespace brenvik {

// Clones and pins the profile's repositories, then writes and applies its support files.
Status run_setup(const CliContext& ctx);

}  // namespace brenvik
