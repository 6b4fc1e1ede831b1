#pragma once
// The command `logs`.
#include "device/command_context.hpp"

namespace brenvik {

// Runs the profile's log step, which reads the boot log through recovery.
Status run_logs(const CliContext& ctx);

}  // namespace brenvik
