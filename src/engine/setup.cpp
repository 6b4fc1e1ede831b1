#include "engine/setup.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "device/detect.hpp"
#include "engine/helpers.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/shown_run.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace fs = std::filesystem;

namespace {

// git with its output shown live, as outside text: it passes on what the server says ("remote: ").
Status git_shown(const std::vector<std::string>& args, const std::string& failure) {
    ProcessSpec spec;
    spec.program = "git";
    spec.args = args;
    auto status = run_shown(spec);
    if (!status) return std::unexpected(git_spawn_error_text(status.error()));
    if (!status->success()) return std::unexpected(failure);
    return {};
}

// Fetches and checks out the pinned commit of a fresh shallow clone, with its submodules.
Status pin_revision(const fs::path& dest, const std::string& rev) {
    const std::string folder = path_text(dest);
    const std::vector<std::vector<std::string>> commands = {
        {"fetch", "--depth", "1", "origin", rev},
        {"checkout", "--quiet", rev},
        {"submodule", "update", "--init", "--recursive", "--depth", "1"},
    };
    for (const auto& tail : commands) {
        std::vector<std::string> args = {"-C", folder};
        args.insert(args.end(), tail.begin(), tail.end());
        if (auto r = git_shown(args, fmt::format("git {} thất bại", fmt::join(tail, " "))); !r) return r;
    }
    return {};
}

}  // namespace

Status run_setup(const CliContext& ctx) {
    auto device = resolve_device(ctx);
    if (!device) return std::unexpected(device.error());
    const fs::path folder = ctx.engine / path_from_utf8(device->id);

    std::error_code ec;
    fs::create_directories(folder / "ipsw", ec);
    if (ec) return std::unexpected(ec.message());

    for (const Repo& repo : device->repos) {
        const fs::path dest = folder / path_from_utf8(repo.name);
        // An existing checkout is left exactly as it is: never fetched, never updated.
        if (fs::exists(dest, ec)) {
            print_out("✓ {} đã có, bỏ qua\n", utf8_of_path(dest));
            continue;
        }
        print_out("» git clone {}\n", repo.url);
        if (auto r = git_shown({"clone", "--recurse-submodules", "--shallow-submodules", "--depth", "1", repo.url,
                                utf8_of_path(dest)},
                               fmt::format("Tải {} thất bại", repo.url));
            !r)
            return r;
        if (!repo.rev) continue;
        if (auto r = pin_revision(dest, *repo.rev); !r) return r;
        print_out("✓ {} ở commit {}\n", repo.name, *repo.rev);
    }

    if (auto r = write_engine_helpers(folder, device->id); !r) return r;
    print_out("Xong. Tiếp theo: brenvik build --device {}\n", device->id);
    return {};
}

}  // namespace brenvik
