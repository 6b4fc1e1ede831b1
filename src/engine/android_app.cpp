#include "engine/android_app.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "device/tools.hpp"
#include "platform/assets.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace brenvik {
namespace fs = std::filesystem;

namespace {
// Present when the program was built with the app package (CMake setting BRENVIK_APK).
constexpr std::string_view kAppAsset = "vexboot.apk";
}  // namespace

Status install_companion_app(std::string_view package) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(ec.message());
    // Left in the temporary folder afterwards, whatever adb answers.
    const fs::path file = temp / "vexboot.apk";
    // A fixed name in a shared folder: another user may have put a link there, which the write
    // replaces rather than follows.
    if (auto w = write_file(file, package); !w) return std::unexpected(w.error());

    // No serial: adb picks the single connected device and says so itself when there is none.
    ProcessSpec spec;
    spec.program = adb_path();
    spec.args = {"install", "-r", utf8_of_path(file)};
    auto status = run_inherited(spec);
    if (!status) return std::unexpected(status.error());
    if (!status->success()) return std::unexpected("Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB)");
    print_out("Đã cài Vexboot. Mở Magisk → Superuser → + → chọn Vexboot để cấp quyền root.\n");
    return {};
}

Status run_android_app(const CliContext&) {
    auto package = find_asset(kAppAsset);
    if (!package)
        return std::unexpected(
            "Bản brenvik này không mang theo app Vexboot: khi build chưa đặt BRENVIK_APK trỏ tới file .apk của app.");
    return install_companion_app(*package);
}

}  // namespace brenvik
