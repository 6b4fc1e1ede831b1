/*
 * Formats Windows exit codes as text, hexadecimal when the top bit is set.
 */
#include <fmt/format.h>

#include "platform/process.hpp"

namespace brenvik {

std::string windows_exit_code_text(std::uint32_t code) {
    if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
    return fmt::format("exit code: {}", code);
}

}  // namespace brenvik
