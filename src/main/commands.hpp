#pragma once
// The console face's command table: the word of `brenvik <command>` chooses what runs (the
// engine's own commands among them), and the texts `help` and `devices` print.
#include <string_view>
#include <vector>

#include "device/command_context.hpp"

namespace brenvik {

extern const std::string_view kUsageText;

// Runs the command named by `word` (exact, case-sensitive).
Status run_command(const CliContext& ctx, std::string_view word);

// One line per profile: "{id:<10} {name} ({soc}) — hệ điều hành: {os, ...}  {docs}".
void print_device_list(const std::vector<Device>& devices);

}  // namespace brenvik
