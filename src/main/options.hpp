#pragma once
// The command line, the engine folder and the device profiles a console run starts from.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/command_context.hpp"

namespace brenvik {

struct CommandLine {
    std::optional<std::string> word;  // absent: no command (the window)
    OptionMap options;
};

// Reads the arguments after the program path. The first error stops the reading.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args);

// Where the engine folder is: --dir, ./Engine, Engine beside an enclosing .app bundle, Engine beside
// the executable. `exe` is empty when the executable's path is unknown.
std::filesystem::path locate_engine_dir(const OptionMap& options, const std::filesystem::path& exe);

// Built-in profiles, then the user's devices.toml beside the executable merged in by id.
std::expected<std::vector<Device>, std::string> load_profiles(const std::optional<std::filesystem::path>& exe);

// Each user profile, in order, removes every profile with its id and is appended.
void merge_profiles(std::vector<Device>& list, std::vector<Device> user);

}  // namespace brenvik
