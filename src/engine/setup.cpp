#include "engine/setup.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "device/detect.hpp"
#include "engine/helpers.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/run_lock.hpp"
#include "platform/shown_run.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace fs = std::filesystem;

namespace {

// git with its output shown live, as outside text: it passes on what the server says ("remote: ").
// git counts its progress only into a terminal; through our pipe it is asked to, when a person
// watches ours.
Status git_shown(const std::vector<std::string>& args, const std::string& failure, bool progress = false) {
    ProcessSpec spec;
    spec.program = "git";
    spec.args = args;
    if (progress && error_stream_is_terminal()) spec.args.push_back("--progress");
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
        const bool progress = tail.front() != "checkout";
        if (auto r = git_shown(args, fmt::format("git {} thất bại", fmt::join(tail, " ")), progress); !r) return r;
    }
    return {};
}

// Clones the repository to `dest` and pins it. The work happens under a hidden name, which
// becomes `dest` only when it is complete: a run stopped halfway leaves nothing that a later run
// could take for a finished checkout.
Status clone_pinned(const Repo& repo, const fs::path& dest) {
    const fs::path partial =
        dest.parent_path() / path_from_utf8(fmt::format(".{}.clone", utf8_of_path(dest.filename())));
    std::error_code ec;
    // Left by a run that was stopped; no other run uses it while we hold the lock.
    fs::remove_all(partial, ec);
    if (ec) return std::unexpected(fmt::format("Không xoá được {}: {}", utf8_of_path(partial), ec.message()));
    print_out("» git clone {}\n", repo.url);
    auto done = [&]() -> Status {
        if (auto r = git_shown({"clone", "--recurse-submodules", "--shallow-submodules", "--depth", "1", repo.url,
                                utf8_of_path(partial)},
                               fmt::format("Tải {} thất bại", repo.url), true);
            !r)
            return r;
        if (repo.rev)
            if (auto r = pin_revision(partial, *repo.rev); !r) return r;
        fs::rename(partial, dest, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    }();
    if (!done) fs::remove_all(partial, ec);
    return done;
}

}  // namespace

Status run_setup(const CliContext& ctx) {
    auto device = resolve_device(ctx);
    if (!device) return std::unexpected(device.error());
    const fs::path folder = ctx.engine / path_from_utf8(device->id);

    std::error_code ec;
    fs::create_directories(folder / "ipsw", ec);
    if (ec) return std::unexpected(ec.message());
    // Taken once the folders are there, so that it never makes a folder of its own.
    auto lock = lock_for_run(folder);
    if (!lock) return std::unexpected(lock.error());
    remove_left_device_temporaries(folder, device->id);

    for (const Repo& repo : device->repos) {
        const fs::path dest = folder / path_from_utf8(repo.name);
        // An existing checkout is the developer's: never fetched, updated or judged. A stopped
        // clone never has this name (see clone_pinned); a folder left by an older program is
        // taken as it is.
        if (fs::exists(dest, ec)) {
            print_out("✓ {} đã có, bỏ qua\n", utf8_of_path(dest));
            continue;
        }
        if (auto r = clone_pinned(repo, dest); !r) return r;
        if (repo.rev) print_out("✓ {} ở commit {}\n", repo.name, *repo.rev);
    }

    if (auto r = write_engine_helpers(folder, device->id); !r) return r;
    print_out("Xong. Tiếp theo: brenvik build --device {}\n", device->id);
    return {};
}

}  // namespace brenvik
