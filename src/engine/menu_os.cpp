// The command `menu-os`: writes another build's payload raw into a region of a partition through
// TWRP recovery, then reads the region back and compares digests.
#include "engine/menu_os.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "device/detect.hpp"
#include "device/tools.hpp"
#include "engine/menu_payloads.hpp"
#include "engine/menu_systems.hpp"
#include "engine/recovery_replies.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::string_view kDeviceTemp = "/tmp/xnu-menu-os.img";

// The region's start in the partition: a negative offset counts back from its end.
std::expected<std::uint64_t, std::string> resolve_offset(std::int64_t offset, std::uint64_t partition_size) {
    if (offset >= 0) return static_cast<std::uint64_t>(offset);
    std::uint64_t magnitude = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (partition_size < magnitude) return std::unexpected(std::string("offset vượt phân vùng"));
    return partition_size - magnitude;
}

Status write_card(const CliContext& ctx, const Device& profile, const MenuSystem& card, const std::string& serial) {
    auto shell = [&](const std::string& command) {
        return run_adb_checked({"-s", serial, "shell", command});
    };

    auto payload = find_payload_for_os(ctx.engine, profile, card.os);
    if (!payload) return std::unexpected(fmt::format("Chưa có bản build {}; build trước", card.os));
    std::error_code ec;
    std::uint64_t length = std::filesystem::file_size(payload->path, ec);
    if (ec) return std::unexpected(ec.message());

    // -e prints nothing for a missing link (-f would print the path itself on a toybox recovery);
    // its failure is that answer, not a failed adb run.
    auto device_path = shell(fmt::format("readlink -e /dev/block/by-name/{} || true", shell_word(card.partition)));
    if (!device_path) return std::unexpected(device_path.error());
    if (!is_block_device_path(*device_path))
        return std::unexpected(fmt::format("Không thấy phân vùng '{}' trên máy", card.partition));

    auto size_text = shell(fmt::format("blockdev --getsize64 {}", *device_path));
    if (!size_text) return std::unexpected(size_text.error());
    auto partition_size = parse_size(*size_text);
    if (!partition_size) return std::unexpected(std::string("Không đọc được cỡ phân vùng"));

    // Every check of the region happens before anything reaches the device.
    auto start = resolve_offset(card.offset, *partition_size);
    if (!start) return std::unexpected(start.error());
    if (*start % kMiB != 0 || length > *partition_size || *start > *partition_size - length)
        return std::unexpected(fmt::format("Vùng {}+{} không nằm gọn trong phân vùng {} byte (phải chia hết 1 MiB)",
                                           *start, length, *partition_size));

    auto digest = sha256_file(payload->path);
    if (!digest) return std::unexpected(digest.error());

    print_out("» {}: {} ({} MiB) vào {} tại {} MiB\n", card.title, payload->os_folder, length / kMiB, card.partition,
              *start / kMiB);
    if (auto pushed = run_adb_checked({"-s", serial, "push", path_text(payload->path),
                                       std::string(kDeviceTemp)});
        !pushed)
        return std::unexpected(pushed.error());
    if (auto written = shell(fmt::format("dd if={} of={} bs=1048576 seek={} conv=notrunc,fsync && rm {}", kDeviceTemp,
                                         *device_path, *start / kMiB, kDeviceTemp));
        !written)
        return std::unexpected(written.error());

    // dd reads whole MiB blocks; a payload that ends inside a block is cut to its own length, so
    // the digest covers exactly the bytes that were written.
    std::uint64_t blocks = (length + kMiB - 1) / kMiB;
    std::string read_back = fmt::format("dd if={} bs=1048576 skip={} count={} 2>/dev/null", *device_path,
                                        *start / kMiB, blocks);
    if (length % kMiB != 0) read_back += fmt::format(" | head -c {}", length);
    auto remote = shell(read_back + " | sha256sum");
    if (!remote) return std::unexpected(remote.error());
    if (!digest_reply_matches(*remote, *digest))
        return std::unexpected(
            fmt::format("Đọc lại không khớp SHA-256 ({}); chưa dùng menu này", shown_server_text(*remote)));
    print_out("✓ {}: đã ghi và đọc lại khớp\n", card.title);
    return {};
}

}  // namespace

Status run_menu_os(const CliContext& ctx) {
    auto profile = resolve_device(ctx);
    if (!profile) return std::unexpected(profile.error());
    if (!profile->menu) return std::unexpected(fmt::format("{} chưa có cấu hình menu", profile->id));

    std::vector<MenuSystem> cards;
    for (const auto& card : profile->menu->system)
        if (matches_os_option(ctx, card)) cards.push_back(card);
    if (cards.empty()) return std::unexpected(std::string("Menu không có hệ điều hành phụ nào khớp"));

    auto devices = list_adb_devices();
    if (!devices) return std::unexpected(devices.error());
    const DeviceListEntry* recovery = nullptr;
    for (const auto& d : *devices)
        if (d.state == "recovery") {
            recovery = &d;
            break;
        }
    if (!recovery)
        return std::unexpected(
            std::string("Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước"));

    for (const auto& card : cards)
        if (auto done = write_card(ctx, *profile, card, recovery->serial); !done) return done;
    return {};
}

}  // namespace brenvik
