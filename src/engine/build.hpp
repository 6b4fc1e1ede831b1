#pragma once
// The command `build`, which only runs on macOS and Linux hosts (the command table refuses it
// elsewhere), and the version stamp it leaves beside the build output.
#include <filesystem>

#include "device/command_context.hpp"

namespace brenvik {

// Runs the profile's preparation and build steps (and the root-image step with --root).
Status run_build(const CliContext& ctx);

// Writes the profile's newest version into version.txt beside the newest package.manifest.json
// of the build output. Never fails: a build that left no manifest simply gets no stamp.
void stamp_version_txt(const std::filesystem::path& engine, const Device& device);

}  // namespace brenvik
