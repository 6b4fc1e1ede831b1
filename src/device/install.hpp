#pragma once
// Acting on the device: boot an image once (nothing written), write a root image after the typed
// confirmation, and the quick install that chains them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device/command_context.hpp"
#include "device/detect.hpp"
#include "profiles/records.hpp"

namespace brenvik {

// The word the user types to allow the root-image write, at the console prompt and in the window.
inline constexpr std::string_view kConfirmWord = "XOA";

// `fastboot boot IMAGE` after verify_device; a refusal is retried once after a reboot to the
// bootloader.
Status boot_image_once(const Device& profile, const std::filesystem::path& image,
                       const Sleeper& sleep = real_sleeper());

// The partition a root image goes to: root_partition, or the root_partitions entry of the OS id
// that a component of the path names (longest id first).
std::expected<std::string, std::string> root_partition_for_image(const Device& profile,
                                                                 const std::filesystem::path& image);

// Checks the device and the partition, warns, reads the confirmation word from standard input and
// only then runs `fastboot -S 256M flash PARTITION IMAGE`.
Status flash_root_image(const Device& profile, const std::filesystem::path& image,
                        const Sleeper& sleep = real_sleeper());

// Commands.
Status run_install(const CliContext& ctx, const Sleeper& sleep = real_sleeper());
Status run_choose(const CliContext& ctx, const Sleeper& sleep = real_sleeper());
Status run_boot(const CliContext& ctx);
Status run_flash_root(const CliContext& ctx);

// Pieces of the choice list.
// "{} phút trước" / "{} giờ trước" / "{} ngày trước" for an age in whole seconds.
std::string age_text(std::int64_t seconds);
// A listed number (optional "+", digits only, 1..count) as a zero-based index, or nothing.
std::optional<std::size_t> parse_choice(std::string_view answer, std::size_t count);

}  // namespace brenvik
