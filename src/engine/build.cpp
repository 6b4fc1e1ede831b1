#include "engine/build.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "device/detect.hpp"
#include "device/images.hpp"
#include "engine/helpers.hpp"
#include "engine/steps.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/run_lock.hpp"

namespace brenvik {
namespace fs = std::filesystem;

void stamp_version_txt(const fs::path& engine, const Device& device) {
    if (device.versions.empty()) return;
    std::vector<FoundFile> manifests;
    collect_named_files(build_output_dir(engine, device.id), "package.manifest.json", 4, manifests);
    if (manifests.empty()) return;
    sort_newest_first(manifests);
    // Among several manifests of the same newest time, the one the walk met last.
    std::size_t pick = 0;
    while (pick + 1 < manifests.size() && manifests[pick + 1].modified == manifests.front().modified) ++pick;
    const fs::path stamp = manifests[pick].path.parent_path() / "version.txt";
    // Left by a build stopped by force; build holds the device folder's lock.
    remove_left_temporaries(stamp, ".tmp");
    // A refused write only loses the stamp; the build itself succeeded.
    (void)write_file(stamp, fmt::format("{}\n", device.versions.front().version));
}

Status run_build(const CliContext& ctx) {
    auto device = resolve_device(ctx);
    if (!device) return std::unexpected(device.error());
    const std::string os = ctx.option("--os").value_or(device->default_os);
    if (std::find(device->os.begin(), device->os.end(), os) == device->os.end())
        return std::unexpected(fmt::format("{} chỉ hỗ trợ --os {}", device->name, fmt::join(device->os, ", ")));
    // The same lock as setup's: the two write the same checkouts. Without an engine folder there
    // is nothing set up to build (the first step says so), and no folder is made for the lock.
    const fs::path device_folder = ctx.engine / path_from_utf8(device->id);
    PendingRunLock lock(device_folder);
    if (auto taken = lock.take_if_there(); !taken) return std::unexpected(taken.error());
    remove_left_device_temporaries(device_folder, device->id);

    if (auto r = write_engine_helpers(device_folder, device->id); !r) return r;
    auto env = prepare_build_env(ctx, *device, os);
    if (!env) return std::unexpected(env.error());

    for (const Step& step : device->prepare)
        if (auto r = run_step(ctx.engine, device->id, step, os, {}, *env); !r) return r;

    const bool first_install = ctx.flag("--first-install");
    const std::vector<std::string> extra = first_install ? device->first_install_args : std::vector<std::string>{};
    if (auto r = run_step(ctx.engine, device->id, device->build, os, extra, *env); !r) return r;
    if (first_install && !device->first_install_args.empty() && !device->first_install_note.empty())
        print_out("LƯU Ý: {}\n", device->first_install_note);

    if (ctx.flag("--root")) {
        if (!device->build_root) return std::unexpected(fmt::format("{} không có bước build ảnh root", device->id));
        if (auto r = run_step(ctx.engine, device->id, *device->build_root, os, {}, *env); !r) return r;
    }

    stamp_version_txt(ctx.engine, *device);
    print_out("Build xong. Cắm máy ở fastboot rồi chạy: brenvik install --device {}\n", device->id);
    return {};
}

}  // namespace brenvik
