// What adb, fastboot and the recovery shell print: device lists, getvar and getprop answers (also
// as the window's device probe combines them), and the menu-OS writer's readlink, blockdev and
// sha256sum replies.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "device/match.hpp"
#include "device/probe.hpp"
#include "device/tools.hpp"
#include "engine/recovery_replies.hpp"
#include "profiles/device_file.hpp"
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

// The window's probe with tools that answer from `bytes`: NUL-separated, the adb device list, then
// the properties in the order they are read, then the fastboot device list and getvar answer.
void probe(std::string_view bytes) {
    using namespace brenvik;
    std::vector<std::string> parts;
    for (std::size_t start = 0; parts.size() < 9;) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        parts.emplace_back(start < bytes.size() ? bytes.substr(start, end - start) : std::string_view());
        start = end + 1;
    }
    std::size_t next_prop = 1;
    WatchTools tools{
        .adb_devices = [&]() -> std::expected<std::vector<DeviceListEntry>, std::string> {
            return parse_device_list(parts[0]);
        },
        .adb_getprop = [&](const std::string&, const std::string&) {
            return parse_getprop(parts[std::min<std::size_t>(next_prop++, 6)]);
        },
        .fastboot_devices = [&]() -> std::expected<std::vector<std::string>, std::string> {
            std::vector<std::string> serials;
            for (auto& e : parse_device_list(parts[7]))
                if (e.state == "fastboot") serials.push_back(e.serial);
            return serials;
        },
        .fastboot_product = [&](const std::string&) { return parse_getvar(parts[8], "product"); },
    };
    WatchCaches caches;
    const DeviceWatch snapshot = probe_device(tools, caches);
    static const std::vector<Device> profiles = parse_device_file(builtin_profile_text(), "devices").value().device;
    const auto m = match_connected_device(profiles, snapshot);
    if (m && m->found && !profile_fits(profiles.at(m->profile), m->device_code)) __builtin_trap();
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

    probe(bytes);

    const std::string digest(64, 'a');
    if (digest_reply_matches(bytes, digest) != bytes.starts_with(digest)) __builtin_trap();
    return 0;
}
