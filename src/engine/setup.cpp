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

// Why an existing checkout is not one that setup finished (a run stopped during its clone or its
// pinning, by an older program that cloned in place), or nothing when it is complete: a git
// repository of its own, HEAD at the pinned commit, every submodule checked out at its commit.
std::expected<std::optional<std::string>, std::string> unfinished_checkout(const fs::path& dest, const Repo& repo) {
    using Reason = std::optional<std::string>;
    std::error_code ec;
    // Without its own .git, git would answer for a repository the folder lies in.
    if (!fs::exists(dest / ".git", ec)) return Reason("không phải kho git");
    auto head = git_output(dest, {"rev-parse", "--verify", "--quiet", "HEAD"});
    if (!head) return std::unexpected(head.error());
    if (!*head) return Reason("chưa có HEAD");
    if (repo.rev) {
        auto pinned = git_output(dest, {"rev-parse", "--verify", "--quiet", *repo.rev + "^{commit}"});
        if (!pinned) return std::unexpected(pinned.error());
        if (!*pinned || trim(**pinned) != trim(**head)) return Reason(fmt::format("HEAD không ở commit {}", *repo.rev));
    }
    auto submodules = git_output(dest, {"submodule", "status", "--recursive"});
    if (!submodules) return std::unexpected(submodules.error());
    if (!*submodules) return Reason("không đọc được submodule");
    // Each line: a mark (" " checked out at its commit, "-" not initialised, "+" another commit,
    // "U" conflicts), the commit, the path.
    for (std::string_view rest = **submodules; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ' ') continue;
        std::string_view path = line.substr(1);
        path = path.substr(std::min(path.find(' ') + 1, path.size()));
        path = path.substr(0, path.find(" ("));
        return Reason(fmt::format("submodule {} chưa tải xong", path));
    }
    return Reason();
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
    auto lock = lock_for_run(folder);
    if (!lock) return std::unexpected(lock.error());

    std::error_code ec;
    fs::create_directories(folder / "ipsw", ec);
    if (ec) return std::unexpected(ec.message());

    for (const Repo& repo : device->repos) {
        const fs::path dest = folder / path_from_utf8(repo.name);
        // A finished checkout is left exactly as it is: never fetched, never updated.
        if (fs::exists(dest, ec)) {
            if (fs::is_directory(dest, ec)) {
                auto unfinished = unfinished_checkout(dest, repo);
                if (!unfinished) return std::unexpected(unfinished.error());
                if (*unfinished)
                    return std::unexpected(fmt::format("{} chưa tải xong ({}); xoá thư mục này rồi chạy lại setup",
                                                       utf8_of_path(dest), **unfinished));
            }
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
