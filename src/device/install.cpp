/*
 * Console commands that boot an image into RAM or write a root image to the phone, built on the
 * device checks and the image search. run_install checks the device, finds the newest boot image,
 * and flashes the newest root image unless --skip-root. It then returns the phone to fastboot and
 * boots. run_choose lets the user pick a boot image by number. boot_image_once and
 * flash_root_image each call verify_device again, so a fresh device check precedes every boot or
 * write.
 */
#include "device/install.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "device/images.hpp"
#include "device/prompt.hpp"
#include "device/tools.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace brenvik {
namespace {

constexpr int kImageDepth = 5;

// fastboot reads options anywhere on its command line, so an image named "-w" would turn
// `flash PARTITION -w` into a userdata wipe. Such a path is handed over as "./-w": the same file,
// never an option.
std::string image_arg(const fs::path& p) {
    std::string text = path_text(p);
    if (text.starts_with('-')) text.insert(0, "./");
    return text;
}

std::uint64_t file_length(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(os_file_path(p), ec);
    // A size that cannot be read shows as 0, and the value is only printed.
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<fs::path, std::string> image_option(const CliContext& ctx) {
    auto image = ctx.option("--image");
    if (!image) return std::unexpected(std::string("Cần --image FILE"));
    return require_file(*image);
}

// The path below `folder` when it lies there, else the whole path.
std::string shown_below(const fs::path& path, const fs::path& folder) {
    fs::path rel = path.lexically_relative(folder);
    // lexically_relative gives an empty path when the two paths cannot be related, and a path
    // starting with ".." when the image lies outside the folder. Both cases show the full path.
    if (rel.empty() || *rel.begin() == "..") return path_text(path);
    return path_text(rel);
}

}  // namespace

Status boot_image_once(const Device& profile, const fs::path& image, const Sleeper& sleep) {
    if (auto r = verify_device(profile, sleep); !r) return r;
    const std::string arg = image_arg(image);
    print_out("Khởi động {} (chỉ nạp vào RAM, không ghi vào máy)...\n", path_text(image));
    auto first = try_fastboot({"boot", arg}, device_check_wait(sleep));
    if (first) return {};
    // A tool that could not be started never reached the phone: nothing was refused.
    if (!first.error().started) return std::unexpected(std::move(first.error().text));
    // Some bootloaders refuse a boot right after another action; one fresh start of the
    // bootloader is enough, so the retry happens once.
    print_out("Bootloader từ chối; khởi động lại vào fastboot rồi thử lại...\n");
    if (auto r = run_fastboot({"reboot", "bootloader"}, device_return_wait(sleep)); !r) return r;
    sleep(kRebootPause);
    if (auto r = wait_for_fastboot(sleep); !r) return r;
    // A failure of this second boot is returned as it stands; there is no third try.
    return run_fastboot({"boot", arg}, device_check_wait(sleep));
}

std::expected<std::string, std::string> root_partition_for_image(const Device& profile, const fs::path& image) {
    // Without a per-OS partition map, the profile's single partition is used whatever the image.
    if (profile.root_partitions.empty()) return profile.root_partition;
    std::vector<std::string> ids = profile.os;
    // Longer ids are tried first so that an id which is a prefix of another cannot claim its
    // images. With ids "a" and "a.b", the component "a.b.img" starts with both "a." and "a.b.",
    // and "a.b" is found first. The stable sort keeps profile order among ids of equal length.
    std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& id : ids) {
        const std::string dotted = id + ".";
        const std::string ipados = "ipados-" + id + ".";
        // Every component of the path is checked, folders included, so an image inside a folder
        // named after its OS matches even when its own name does not.
        for (const auto& component : image) {
            const std::string c = utf8_of_path(component);
            if (c == id || c.starts_with(dotted) || c.starts_with(ipados)) {
                auto it = profile.root_partitions.find(id);
                // An OS listed in the profile but missing from the map falls back to
                // root_partition.
                return it != profile.root_partitions.end() ? it->second : profile.root_partition;
            }
        }
    }
    return std::unexpected(
        fmt::format("Không biết {} là ảnh của hệ điều hành nào, không ghi gì.", path_text(image)));
}

Status flash_root_image(const Device& profile, const fs::path& image, const Sleeper& sleep) {
    if (auto r = verify_device(profile, sleep); !r) return r;
    auto partition = root_partition_for_image(profile, image);
    if (!partition) return std::unexpected(partition.error());
    const std::string& part = *partition;
    auto size = fastboot_getvar(fmt::format("partition-size:{}", part), device_check_wait(sleep));
    if (!size) return std::unexpected(size.error());
    // A missing value, an empty one, or one containing "FAILED" all mean the partition is absent,
    // and nothing is written.
    if (!*size || (*size)->empty() || (*size)->find("FAILED") != std::string::npos)
        return std::unexpected(
            fmt::format("Máy không có phân vùng '{}'. Hãy tạo phân vùng trước, không ghi gì.", part));
    print_out("\n!!! Sắp GHI ĐÈ phân vùng '{}' ({}) của {} bằng:\n    {} ({} byte)\n", part, **size, profile.name,
              path_text(image), file_length(image));
    if (part == "userdata")
        print_out(
            "!!! Toàn bộ dữ liệu Android (ảnh, app, tài khoản) sẽ bị XOÁ. Muốn quay lại Android phải flash lại "
            "ROM.\n");
    else
        print_out("!!! Dữ liệu cũ trong '{}' bị thay thế. Android (userdata) không bị đụng tới.\n", part);
    // Only the exact confirmation word goes on. Any other answer, the empty one included, cancels
    // before the flash.
    if (prompt_line(fmt::format("Gõ {} để đồng ý, phím khác để huỷ: ", kConfirmWord)) != kConfirmWord)
        return std::unexpected(std::string("Đã huỷ, không ghi gì."));
    // -S 256M makes fastboot send images larger than 256M in sparse pieces of at most that size.
    return run_fastboot({"-S", "256M", "flash", part, image_arg(image)}, device_check_wait(sleep));
}

Status run_install(const CliContext& ctx, const Sleeper& sleep) {
    // ensure_fastboot_mode runs before resolve_device, so an adb device is already in fastboot
    // when the profile is looked up by product.
    if (auto r = ensure_fastboot_mode(sleep); !r) return r;
    auto profile = resolve_device(ctx);
    if (!profile) return std::unexpected(profile.error());
    if (auto r = verify_device(*profile, sleep); !r) return r;
    const fs::path folder = pick_images_folder(ctx, profile->id);
    // The boot image is looked for before anything is written, so a missing one stops the install
    // with the device untouched.
    auto boot = find_newest_file(folder, profile->boot_image, kImageDepth);
    if (!boot) return std::unexpected(fmt::format("Không thấy {} trong {}", profile->boot_image, path_text(folder)));
    print_out("Máy: {} | boot: {}\n", profile->name, path_text(*boot));
    if (!ctx.flag("--skip-root")) {
        if (auto root = find_newest_file(folder, profile->root_image, kImageDepth)) {
            if (auto r = flash_root_image(*profile, *root, sleep); !r) return r;
            // After the write, the phone restarts into the bootloader and is awaited, so the boot
            // below meets a freshly started bootloader.
            if (auto r = run_fastboot({"reboot", "bootloader"}, device_return_wait(sleep)); !r) return r;
            print_out("Đợi máy vào lại fastboot...\n");
            sleep(kRebootPause);
            if (auto r = wait_for_fastboot(sleep); !r) return r;
        } else {
            // A missing root image only skips the write, and the boot still follows.
            print_out("Không thấy {} — bỏ qua bước ghi root (dùng khi root đã cài từ trước).\n", profile->root_image);
        }
    }
    return boot_image_once(*profile, *boot, sleep);
}

std::string age_text(std::int64_t seconds) {
    // A modification time in the future gives a negative age, which shows as 0 minutes. Division
    // rounds down: 5400 seconds give "1 giờ trước", and 59 seconds give "0 phút trước".
    if (seconds < 0) seconds = 0;
    if (seconds < 3600) return fmt::format("{} phút trước", seconds / 60);
    if (seconds < 86400) return fmt::format("{} giờ trước", seconds / 3600);
    return fmt::format("{} ngày trước", seconds / 86400);
}

std::optional<std::size_t> parse_choice(std::string_view answer, std::size_t count) {
    std::string_view digits = answer;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // The check comes before the multiply and add. value*10+d fits in 64 bits exactly when
        // value is at most (max−d)/10, so an answer that would overflow is rejected.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    // Answers are 1-based: "+3" with 5 entries gives index 2, while "0" or "6" give nothing.
    if (value < 1 || value > count) return std::nullopt;
    return static_cast<std::size_t>(value - 1);
}

Status run_choose(const CliContext& ctx, const Sleeper& sleep) {
    // Unlike run_install, no adb device is switched to fastboot before the profile lookup. Without
    // --device, a fastboot device must already be present.
    auto profile = resolve_device(ctx);
    if (!profile) return std::unexpected(profile.error());
    const fs::path folder = pick_images_folder(ctx, profile->id);
    std::vector<FoundFile> found;
    collect_named_files(folder, profile->boot_image, kImageDepth, found);
    // The list is sorted before numbering, so choice 1 is the newest image.
    sort_newest_first(found);
    if (found.empty())
        return std::unexpected(fmt::format("Không thấy {} nào trong {}", profile->boot_image, path_text(folder)));
    print_out("Ảnh khởi động của {} (trong {}):\n", profile->name, path_text(folder));
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found[i].modified).count();
        print_out("  {}. {}  ({} MiB, {})\n", i + 1, shown_below(found[i].path, folder),
                  file_length(found[i].path) / 1048576, age_text(age));
    }
    const std::string answer = prompt_line("Chọn số (Enter = huỷ): ");
    // An empty answer cancels with success, not an error.
    if (answer.empty()) return {};
    auto index = parse_choice(answer, found.size());
    if (!index) return std::unexpected(fmt::format("Không có lựa chọn '{}'", answer));
    return boot_image_once(*profile, found[*index].path, sleep);
}

Status run_boot(const CliContext& ctx) {
    auto profile = resolve_device(ctx);
    if (!profile) return std::unexpected(profile.error());
    auto image = image_option(ctx);
    if (!image) return std::unexpected(image.error());
    // The real sleeper is used by default here.
    return boot_image_once(*profile, *image);
}

Status run_flash_root(const CliContext& ctx) {
    auto profile = resolve_device(ctx);
    if (!profile) return std::unexpected(profile.error());
    auto image = image_option(ctx);
    if (!image) return std::unexpected(image.error());
    return flash_root_image(*profile, *image);
}

}  // namespace brenvik
