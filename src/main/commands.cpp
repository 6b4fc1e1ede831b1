/*
 * Turns a command word into a run. On Windows builds, run_command first refuses the words in
 * kUnixOnly with a message that points to 'install --from'. It then scans kCommands in order for
 * an exact match and calls that entry's function with the context. Capture-less lambdas convert to
 * CommandEntry's plain function pointer, so runners that take only the device list, or nothing,
 * fit the table. An unknown word gives an error that carries the usage text.
 */
#include "main/commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "brenvik_version.hpp"
#include "device/detect.hpp"
#include "device/install.hpp"
#include "engine/android_app.hpp"
#include "engine/boot_menu.hpp"
#include "engine/build.hpp"
#include "engine/logs.hpp"
#include "engine/menu_os.hpp"
#include "engine/setup.hpp"
#include "platform/console.hpp"
#include "platform/text.hpp"
#include "release/server_commands.hpp"

namespace brenvik {
namespace {

Status run_help(const CliContext&) {
    print_out("{}\n", kUsageText);
    return {};
}

Status run_version(const CliContext&) {
    print_out("brenvik " BRENVIK_VERSION "\n");
    return {};
}

Status run_devices(const CliContext& ctx) {
    print_device_list(ctx.devices);
    return {};
}

struct CommandEntry {
    std::string_view word;
    Status (*run)(const CliContext&);
};

// The command table. Words are matched exactly; there are no prefixes or aliases. Commands whose
// entry point takes more than the context (a device list, a sleeper) are adapted in place.
const CommandEntry kCommands[] = {
    {"help", run_help},
    {"version", run_version},
    {"devices", run_devices},
    {"detect", [](const CliContext& ctx) { return run_detect(ctx.devices); }},
    {"doctor", [](const CliContext&) { return run_doctor(); }},
    {"boot", run_boot},
    {"choose", [](const CliContext& ctx) { return run_choose(ctx); }},
    {"flash-root", run_flash_root},
    {"install", [](const CliContext& ctx) { return run_install(ctx); }},
    {"pull", run_pull},
    {"remote", run_remote},
    {"release", run_release},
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
        // Pads with spaces until char_count reaches 10, so an id counted as 4 gains 6 spaces,
        // while an id already at 10 or more gets none and pushes the later columns right.
        for (std::size_t n = char_count(id); n < 10; ++n) id.push_back(' ');
        print_out("{} {} ({}) — hệ điều hành: {}  {}\n", id, d.name, d.soc, fmt::join(d.os, ", "), d.docs);
    }
}

Status run_command(const CliContext& ctx, std::string_view word) {
#ifdef _WIN32
    // This check runs before the table search, so on Windows a Unix-only word fails here even
    // though kCommands lists it.
    for (auto w : kUnixOnly)
        if (w == word)
            return std::unexpected(fmt::format(
                "{} chỉ chạy trên macOS/Linux. Trên Windows: build ở máy Mac (hoặc GitHub Actions của repo "
                "thiết bị), chép boot.img và ảnh root sang, rồi dùng 'install --from THƯ_MỤC'.",
                word));
#else
    (void)kUnixOnly;
#endif
    // The comparison is byte-exact, so "Help" or "HELP" falls through to the unknown-command
    // error.
    for (const auto& c : kCommands)
        if (c.word == word) return c.run(ctx);
    return std::unexpected(fmt::format("Không có lệnh '{}'.\n\n{}", word, kUsageText));
}

}  // namespace brenvik
