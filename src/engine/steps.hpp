#pragma once
// Running a profile's command steps in the device folder, and the environment they get.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/command_context.hpp"
#include "profiles/records.hpp"

namespace brenvik {

// Variables added to every step of one command run, applied in order on top of our environment
// (a later pair of the same name wins).
using StepEnv = std::vector<std::pair<std::string, std::string>>;

// How a step's output reaches the user.
enum class StepOutput {
    // The user's own toolchain: it shares our console as if typed by hand (live lines, prompts,
    // colour, Ctrl-C); nothing of it passes through us.
    terminal,
    // A step that prints what it reads from a phone (the boot log): passed on as it comes, as
    // outside text, with Python's output unbuffered so that its lines come as they are printed.
    shown,
};

// Runs `step` in engine/id/step.cwd with "{os}" replaced by `os` in its command and in `extra`
// (appended after the command), `env` on top of our environment. Prints "» (cwd) command..."
// first. A Ctrl-C meanwhile reaches the step; the program stops once the step has ended.
// Errors: missing folder, empty command, start failure, non-zero exit.
Status run_step(const std::filesystem::path& engine, std::string_view id, const Step& step,
                std::string_view os, const std::vector<std::string>& extra, const StepEnv& env,
                StepOutput output = StepOutput::terminal);

// The environment of the build steps: the profile's `env` table ("{engine}", "{PATH}"), the
// platform seed kept in seed.txt and the IPSW file. May print, and may create seed.txt.
std::expected<StepEnv, std::string> prepare_build_env(const CliContext& ctx, const Device& device,
                                                      std::string_view os);

}  // namespace brenvik
