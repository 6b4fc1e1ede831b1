#include "engine/android_app.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "device/tools.hpp"
#include "platform/assets.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/shown_run.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace fs = std::filesystem;

namespace {
// Present when the program was built with the app package (CMake setting BRENVIK_APK).
constexpr std::string_view kAppAsset = "vexboot.apk";

constexpr std::string_view kInstallFailed = "Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB)";

// The failure with adb's (or the phone's) reason, when it gave one.
std::string install_failure(std::string_view reason) {
    if (reason.empty()) return std::string(kInstallFailed);
    return fmt::format("{}: {}", kInstallFailed, shown_server_lines(reason));
}

// The first line of `text` that holds more than white space.
std::string_view first_said(std::string_view text) {
    for (std::string_view line : split_lines(text))
        if (!trim(line).empty()) return trim(line);
    return {};
}

// Only a phone running Android has the package manager; a recovery answers an install with an
// error that adb may not notice.
Status check_android(const std::string& adb) {
    auto state = run_captured(ProcessSpec{adb, {"get-state"}, {}, {}});
    if (!state) return std::unexpected(state.error());
    if (!state->status.success())
        return std::unexpected(install_failure(first_said(without_server_notices(state->err))));
    if (const std::string_view answer = trim(state->out); answer != "device")
        return std::unexpected(install_failure(fmt::format("máy đang ở trạng thái adb '{}'", answer)));
    return {};
}

// The package manager answers a good install with the line "Success". adb's exit status alone
// does not tell: it takes any answer that begins with "Success", and without the phone's shell_v2
// feature it exits 0 whatever the shell said ("pm: not found" included).
bool pm_said_success(std::string_view out) {
    for (std::string_view line : split_lines(out))
        if (line == "Success") return true;
    return false;
}

}  // namespace

Status install_companion_app(std::string_view package) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(ec.message());
    // Left in the temporary folder afterwards, whatever adb answers.
    const fs::path file = temp / "vexboot.apk";
    // A fixed name in a shared folder: another user may have put a link or a copy of their own
    // there. The package is always written anew, with a mode of its own, and renamed over what
    // stands there, a link included (write_file would follow the link, or keep a copy that holds
    // the same bytes and with it its owner, who could change it before adb reads it).
    OutputFile apk;
    auto written = apk.open(file, ".tmp", OutputFile::Existing::replace);
    if (written) written = apk.write(package.data(), package.size());
    if (written) written = apk.commit();
    if (!written) return std::unexpected(not_written_text(file, written.error()));

    // No serial: adb picks the single connected device and says so itself when there is none.
    const std::string adb = adb_path();
    if (auto android = check_android(adb); !android) return android;
    ProcessSpec spec;
    spec.program = adb;
    spec.args = {"install", "-r", utf8_of_path(file)};
    std::string out, err;
    OutputWatch watch;
    // Both streams on one pipe (stream 0) count as standard output: adb's own "adb: " line then
    // still names the reason.
    watch.output = [&](int stream, std::string_view bytes) { (stream == 2 ? err : out).append(bytes); };
    auto status = run_shown(spec, watch);
    if (!status) return std::unexpected(status.error());
    const CapturedOutput said{*status, decode_utf8_lossy(out), decode_utf8_lossy(err)};
    if (!status->success() || !pm_said_success(said.out))
        return std::unexpected(install_failure(adb_failure_reason(said)));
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
