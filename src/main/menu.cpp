/*
 * Runs the numbered console menu. Each pass prints the choices, reads one line and runs the chosen
 * operation on the shared context. A failure is printed without leaving the loop, and every pass
 * then waits for Enter. Choices 2 and 6 rewrite --from in ctx through set_from before running, so
 * that change stays in ctx for later choices.
 */
#include "main/menu.hpp"

#include <fmt/format.h>

#include "brenvik_version.hpp"
#include "device/detect.hpp"
#include "device/images.hpp"
#include "device/install.hpp"
#include "device/prompt.hpp"
#include "main/commands.hpp"
#include "platform/console.hpp"

namespace brenvik {
namespace {

// Choices 2 and 6 ask for the folder each time: an empty answer falls back to the default folders,
// even when the menu was started with --from.
void set_from(CliContext& ctx, std::string_view prompt) {
    std::string folder = prompt_line(prompt);
    // Erasing the key, rather than storing an empty value, leaves later commands with no --from at
    // all.
    if (folder.empty()) ctx.options.erase("--from");
    else ctx.options["--from"] = std::move(folder);
}

Status boot_one_image(const CliContext& ctx) {
    // The image is asked for and checked first, so a bad path fails before any device is resolved.
    auto image = require_file(prompt_line("Đường dẫn boot.img (kéo thả file vào đây): "));
    if (!image) return std::unexpected(image.error());
    auto profile = resolve_device(ctx);
    if (!profile) return std::unexpected(profile.error());
    return boot_image_once(*profile, *image);
}

}  // namespace

Status run_console_menu(CliContext& ctx) {
    for (;;) {
        print_out(
            "\n=== Brenvik Tool " BRENVIK_VERSION " ===\n"
            "1. Nhận diện máy\n"
            "2. Cài nhanh (ghi root + khởi động)\n"
            "3. Chỉ khởi động boot.img\n"
            "4. Kiểm tra công cụ\n"
            "5. Danh sách máy hỗ trợ\n"
            "6. Chọn ảnh để khởi động (multi boot)\n"
            "0. Thoát\n");
        const std::string choice = prompt_line("Chọn: ");
        if (choice.empty() || choice == "0") return {};
        // A default Status holds success, so choice 5, which assigns nothing, never prints an
        // error.
        Status result;
        if (choice == "1") {
            result = run_detect(ctx.devices);
        } else if (choice == "2") {
            set_from(ctx, "Thư mục chứa boot.img (Enter = mặc định): ");
            result = run_install(ctx);
        } else if (choice == "3") {
            result = boot_one_image(ctx);
        } else if (choice == "4") {
            result = run_doctor();
        } else if (choice == "5") {
            print_device_list(ctx.devices);
        } else if (choice == "6") {
            set_from(ctx, "Thư mục chứa các ảnh (Enter = mặc định): ");
            result = run_choose(ctx);
        } else {
            result = std::unexpected(std::string("Chọn số từ 0 đến 6."));
        }
        if (!result) print_out("Lỗi: {}\n", result.error());
        // The answer is discarded; this line only pauses so the output stays readable before the
        // menu is printed again.
        prompt_line("\nNhấn Enter để tiếp tục...");
    }
}

}  // namespace brenvik
