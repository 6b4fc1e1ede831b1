/*
 * Quotes words for the recovery shell and checks its replies strictly, refusing anything outside
 * the expected shape.
 */
#include "engine/recovery_replies.hpp"

#include <algorithm>
#include <cstdint>

namespace brenvik {
namespace {

bool is_plain_shell_word(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '/' || c == '-';
    });
}

}  // namespace

std::string shell_word(std::string_view text) {
    if (is_plain_shell_word(text)) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        // Each quote closes the string, adds an escaped quote and reopens it: a'b becomes
        // 'a'\''b'; an empty text becomes ''.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Stops before value*10+d could pass UINT64_MAX, so a digit string above the maximum gives
        // nothing instead of wrapping.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool is_block_device_path(std::string_view text) {
    // Longer than the 11 characters of "/dev/block/" so the prefix alone is refused; the
    // plain-word test rules out spaces and line breaks.
    return text.starts_with("/dev/block/") && text.size() > 11 && is_plain_shell_word(text);
}

bool digest_reply_matches(std::string_view reply, std::string_view digest) {
    // The comparison is case sensitive and ignores what follows the first 64 characters, such as
    // the file name.
    return digest.size() == 64 && reply.size() >= 64 && reply.substr(0, 64) == digest;
}

}  // namespace brenvik
