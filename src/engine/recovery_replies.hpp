#pragma once
// What the menu-OS writer sends to the recovery shell and how it reads the device's answers:
// device output, read as outside input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// A word for the recovery shell: names made only of safe characters go as they are, anything else
// in single quotes, so that a space or a quote in a profile's name cannot change the command.
std::string shell_word(std::string_view text);

// The answer of `blockdev --getsize64`: an optional "+", then digits only, without overflow.
std::optional<std::uint64_t> parse_size(std::string_view text);

// The answer of `readlink -f` for the partition's block device: one line, a plain path below
// /dev/block/. Anything else (two lines, a space) would change the dd command it goes into.
bool is_block_device_path(std::string_view text);

// The answer of `sha256sum` for data read back: it begins with the expected 64-digit digest.
bool digest_reply_matches(std::string_view reply, std::string_view digest);

}  // namespace brenvik
