#pragma once
// The engine's console commands. `setup` and `build` only run on macOS and Linux hosts (the
// command table refuses them elsewhere).
#include <string_view>

#include "device/command_context.hpp"

namespace brenvik {

// Clones and pins the profile's repositories, then writes and applies its support files.
Status run_setup(const CliContext& ctx);

// Runs the profile's preparation and build steps (and the root-image step with --root).
Status run_build(const CliContext& ctx);

// Runs the profile's log step, which reads the boot log through recovery.
Status run_logs(const CliContext& ctx);

// Installs the companion app carried inside the program with `adb install -r`; a build made
// without the app package says so.
Status run_android_app(const CliContext& ctx);

// Writes `package` to the temporary folder as vexboot.apk and installs it with adb.
Status install_companion_app(std::string_view package);

}  // namespace brenvik
