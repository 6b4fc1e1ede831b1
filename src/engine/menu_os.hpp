#pragma once
// The command `menu-os`, which only runs on macOS and Linux hosts (the command table refuses it
// elsewhere).
#include "device/command_context.hpp"

namespace brenvik {

// Writes each selected card's payload into its partition region through recovery and reads it
// back.
Status run_menu_os(const CliContext& ctx);

}  // namespace brenvik
