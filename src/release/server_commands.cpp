#include "release/server_commands.hpp"

#include <fmt/format.h>

#include "device/detect.hpp"
#include "device/images.hpp"
#include "platform/console.hpp"
#include "platform/http.hpp"
#include "platform/paths.hpp"
#include "platform/run_lock.hpp"
#include "platform/text.hpp"
#include "release/download.hpp"
#include "release/index.hpp"
#include "release/release_writer.hpp"
#include "release/server.hpp"

namespace brenvik {
namespace {

// Pads with spaces to `width` characters; longer texts are left whole.
std::string pad_right(std::string text, std::size_t width) {
    for (std::size_t n = char_count(text); n < width; ++n) text.push_back(' ');
    return text;
}

std::uint64_t total_size(const Build& build) {
    std::uint64_t total = 0;
    for (const FileEntry& f : build.files) total += f.size;
    return total;
}

}  // namespace

std::string server_address(const CliContext& ctx) {
    if (auto given = ctx.option("--server")) return *given;
    return read_server_setting(ctx.engine);
}

const Build* find_build(const std::vector<Build>& builds, std::string_view wanted) {
    for (const Build& b : builds)
        if (b.os == wanted || b.profile == wanted) return &b;
    return nullptr;
}

Status run_pull(const CliContext& ctx) {
    auto device = resolve_device(ctx);
    if (!device) return std::unexpected(device.error());
    const std::filesystem::path images = ctx.engine / path_from_utf8(device->id) / "images";
    // The device folder of earlier runs: a second pull stops before it asks the server anything.
    // Without it, the lock is taken once the download has made the folder, before it writes.
    PendingRunLock lock(images);
    if (auto taken = lock.take_if_there(); !taken) return std::unexpected(taken.error());
    auto index = fetch_index(server_address(ctx), device->id);
    if (!index) return std::unexpected(index.error());
    const std::string wanted = ctx.option("--os").value_or(device->default_os);
    const Build* build = find_build(index->build, wanted);
    if (!build) return std::unexpected(fmt::format("Máy chủ chưa có bản dựng '{}' cho {}", wanted, device->id));
    auto folder = download_build(server_address(ctx), device->id, images, *build, [&] { return lock.take(); });
    if (!folder) return std::unexpected(folder.error());
    print_out("Xong: {}\n", folder->string());
    return {};
}

Status run_remote(const CliContext& ctx) {
    auto device = resolve_device(ctx);
    if (!device) return std::unexpected(device.error());
    auto index = fetch_index(server_address(ctx), device->id);
    if (!index) return std::unexpected(index.error());
    for (const Build& b : index->build)
        print_out("{} {} {}  {:.2f} GB  {} file\n", pad_right(shown_server_text(b.os), 10),
                  pad_right(shown_server_text(b.profile), 24), shown_server_text(b.date),
                  static_cast<double>(total_size(b)) / 1e9, b.files.size());
    return {};
}

Status run_release(const CliContext& ctx) {
    auto device = resolve_device(ctx);
    if (!device) return std::unexpected(device.error());
    const std::filesystem::path device_folder = ctx.engine / path_from_utf8(device->id);
    // The release folder is copied to the server whole, so its lock file lies beside it. Taken at
    // once where earlier releases made that folder, else before the first change.
    PendingRunLock lock(device_folder / "release" / path_from_utf8(device->id));
    if (auto taken = lock.take_if_there(); !taken) return std::unexpected(taken.error());
    auto folder = write_release(device_folder, *device, build_output_dir(ctx.engine, device->id),
                                [&] { return lock.take(); });
    if (!folder) return std::unexpected(folder.error());
    print_out("Xong. Chép thư mục {} lên máy chủ, thành <máy chủ>/{}/\n", folder->string(), device->id);
    return {};
}

}  // namespace brenvik
