#pragma once
// The console commands that talk to the build server or prepare files for it.
#include <string>
#include <string_view>
#include <vector>

#include "device/command_context.hpp"
#include "release/records.hpp"

namespace brenvik {

// --server when given (unchanged, even empty), else the engine folder's config.toml setting.
std::string server_address(const CliContext& ctx);

// The first build, in index order, whose `os` or `profile` equals `wanted`.
const Build* find_build(const std::vector<Build>& builds, std::string_view wanted);

// pull: download the build named by --os (or the profile's default_os) into the images folder.
Status run_pull(const CliContext& ctx);
// remote: one line per published build.
Status run_remote(const CliContext& ctx);
// release: gather local builds into the release folder with its index.
Status run_release(const CliContext& ctx);

}  // namespace brenvik
