#pragma once
// The command `boot-menu`, which only runs on macOS and Linux hosts (the command table refuses it
// elsewhere).
#include "device/command_context.hpp"

namespace brenvik {

// The command `boot-menu`: reshapes the boot menu inside a build's payload.img with the profile's
// menu settings (or --menu FILE), copies the menu's pictures and fonts into it and repacks the
// boot image with the profile's `bootimg` step.
Status run_boot_menu(const CliContext& ctx);

}  // namespace brenvik
