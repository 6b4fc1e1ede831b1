// What adb, fastboot and the recovery shell print: device lists, getvar and getprop answers, and
// the menu-OS writer's readlink, blockdev and sha256sum replies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "device/tools.hpp"
#include "engine/recovery_replies.hpp"
#include "platform/text.hpp"

namespace {

// The shell's reading of a word: single quotes removed, "'\''" giving one quote.
std::string unquoted(std::string_view word) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\'') quoted = !quoted;
        else if (!quoted && word[i] == '\\' && i + 1 < word.size()) out += word[++i];
        else out += word[i];
    }
    if (quoted) __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const DeviceListEntry& e : parse_device_list(bytes))
        if (e.serial.empty() || e.state.empty() || e.serial.find('\n') != std::string::npos ||
            e.state.find('\n') != std::string::npos)
            __builtin_trap();

    // The first line names the variable, the rest is fastboot's answer.
    const std::size_t nl = bytes.find('\n');
    const std::string_view name = bytes.substr(0, nl);
    const std::string_view answer = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
    if (auto value = parse_getvar(answer, name); value && value->find('\n') != std::string::npos) __builtin_trap();

    if (auto prop = parse_getprop(bytes); prop && (prop->empty() || trim(*prop) != *prop)) __builtin_trap();

    if (auto n = parse_size(bytes); n && parse_size(fmt::format("{}", *n)) != n) __builtin_trap();

    if (is_block_device_path(bytes) &&
        (!bytes.starts_with("/dev/block/") || bytes.find_first_of(" \t\r\n'\";&|$`") != std::string_view::npos))
        __builtin_trap();

    // Whatever a partition is named, the recovery shell reads back that one name.
    if (unquoted(shell_word(bytes)) != bytes) __builtin_trap();

    const std::string digest(64, 'a');
    if (digest_reply_matches(bytes, digest) != bytes.starts_with(digest)) __builtin_trap();
    return 0;
}
