#include "main/commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "device/detect.hpp"
#include "device/install.hpp"
#include "engine/boot_menu.hpp"
#include "engine/commands.hpp"
#include "engine/menu_systems.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace {

Status cmd_help(const CliContext&) {
    fmt::print("{}\n", kUsageText);
    return {};
}

Status cmd_version(const CliContext&) {
    fmt::print("brenvik 0.1.0\n");
    return {};
}

Status cmd_devices(const CliContext& ctx) {
    print_device_list(ctx.devices);
    return {};
}

Status cmd_detect(const CliContext& ctx) { return run_detect(ctx.devices); }
Status cmd_doctor(const CliContext&) { return run_doctor(); }
Status cmd_boot(const CliContext& ctx) { return run_boot(ctx); }
Status cmd_choose(const CliContext& ctx) { return run_choose(ctx); }
Status cmd_flash_root(const CliContext& ctx) { return run_flash_root(ctx); }
Status cmd_install(const CliContext& ctx) { return run_install(ctx); }

struct CommandEntry {
    std::string_view word;
    Status (*run)(const CliContext&);
};

// The command table. Words are matched exactly; there are no prefixes or aliases.
const CommandEntry kCommands[] = {
    {"help", cmd_help},
    {"version", cmd_version},
    {"devices", cmd_devices},
    {"detect", cmd_detect},
    {"doctor", cmd_doctor},
    {"boot", cmd_boot},
    {"choose", cmd_choose},
    {"flash-root", cmd_flash_root},
    {"install", cmd_install},
    {"setup", run_setup},
    {"build", run_build},
    {"logs", run_logs},
    {"android-app", run_android_app},
    {"boot-menu", run_boot_menu},
    {"menu-os", run_menu_os},
};

// Commands that need a macOS or Linux host (the build tool chain, mtools, the recovery shell).
constexpr std::string_view kUnixOnly[] = {"setup", "build", "boot-menu", "menu-os"};

}  // namespace

void print_device_list(const std::vector<Device>& devices) {
    for (const auto& d : devices) {
        std::string id = d.id;
        for (std::size_t n = char_count(id); n < 10; ++n) id.push_back(' ');
        fmt::print("{} {} ({}) — hệ điều hành: {}  {}\n", id, d.name, d.soc, fmt::join(d.os, ", "), d.docs);
    }
}

Status run_command(const CliContext& ctx, std::string_view word) {
#ifdef _WIN32
    for (auto w : kUnixOnly)
        if (w == word)
            return std::unexpected(fmt::format(
                "{} chỉ chạy trên macOS/Linux. Trên Windows: build ở máy Mac (hoặc GitHub Actions của repo "
                "thiết bị), chép boot.img và ảnh root sang, rồi dùng 'install --from THƯ_MỤC'.",
                word));
#else
    (void)kUnixOnly;
#endif
    for (const auto& c : kCommands)
        if (c.word == word) return c.run(ctx);
    return std::unexpected(fmt::format("Không có lệnh '{}'.\n\n{}", word, kUsageText));
}

}  // namespace brenvik
