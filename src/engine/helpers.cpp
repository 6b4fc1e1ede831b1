/*
 * Writes the support files a device carries inside the program into its device folder and patches
 * its source repositories with git. A table built once from the compiled-in texts of the "sheng"
 * device feeds both write_engine_helpers and remove_left_device_temporaries, which pick the rows
 * whose device matches the id. For each patch row, patch_repository turns the file path into the
 * repository folder, and run_git, built on git_output, first checks whether the patch is already
 * applied and only then applies it. Git failing to start is an error, while git exiting nonzero is
 * only a false result.
 */
#include "engine/helpers.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "platform/assets.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace fs = std::filesystem;

namespace {

// Only paths of the form "patches/<repo>.patch" name a repository to patch; any other row, such as
// sheng.py, is only written.
constexpr std::string_view kPatchPrefix = "patches/";
constexpr std::string_view kPatchSuffix = ".patch";

// Table order matters: the script first, then the patches in the order they are applied.
constexpr std::array<std::string_view, 8> kShengFiles = {
    "sheng.py",
    "patches/Tolvex.patch",
    "patches/Tolvex-sheng.patch",
    "patches/uefi-sheng.patch",
    "patches/Tolvex-sheng__drivers__ShengUfs.patch",
    "patches/Tolvex__drivers__Adreno740.patch",
    "patches/Tolvex__drivers__RamBlock.patch",
    "patches/Tolvex__kits__XnuPrelink.patch",
};

// Every row belongs to device "sheng"; its text is the asset "helpers/sheng/<path>".
std::vector<HelperFile> build_table() {
    std::vector<HelperFile> rows;
    for (auto path : kShengFiles) {
        // The texts live under assets/helpers/<device>/ and are compiled into every build.
        std::string name = fmt::format("helpers/sheng/{}", path);
        rows.push_back(HelperFile{"sheng", path, asset(name)});
    }
    return rows;
}

}  // namespace

std::span<const HelperFile> helper_files() {
    // Built on the first call only; the span points into this static vector, so it stays valid for
    // the rest of the run.
    static const std::vector<HelperFile> table = build_table();
    return table;
}

std::optional<fs::path> patch_repository(std::string_view path) {
    // The length test comes before the subtraction below, so the substring length can never wrap
    // around.
    if (path.size() < kPatchPrefix.size() + kPatchSuffix.size() || !path.starts_with(kPatchPrefix) ||
        !path.ends_with(kPatchSuffix))
        return std::nullopt;
    std::string repo(path.substr(kPatchPrefix.size(), path.size() - kPatchPrefix.size() - kPatchSuffix.size()));
    std::string rel;
    // Each "__" becomes "/" and the second underscore is skipped:
    // "Tolvex-sheng__drivers__ShengUfs" gives "Tolvex-sheng/drivers/ShengUfs". "a___b" gives
    // "a/_b", because the third underscore starts no new pair.
    for (std::size_t i = 0; i < repo.size(); ++i) {
        if (repo.compare(i, 2, "__") == 0) {
            rel.push_back('/');
            ++i;
        } else {
            rel.push_back(repo[i]);
        }
    }
    return path_from_utf8(rel);
}

std::string git_spawn_error_text(std::string_view os_error) {
    return fmt::format("Không chạy được git: {}", os_error);
}

std::expected<std::optional<std::string>, std::string> git_output(const fs::path& folder,
                                                                  const std::vector<std::string>& args) {
    ProcessSpec spec;
    spec.program = "git";
    spec.args = {"-C", path_text(folder)};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    auto run = run_captured(spec);
    if (!run) return std::unexpected(git_spawn_error_text(run.error()));
    // A nonzero exit is not an error: it gives an empty optional, and git's output is dropped.
    if (!run->status.success()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(run->out));
}

std::expected<bool, std::string> run_git(const fs::path& folder, const std::vector<std::string>& args) {
    auto out = git_output(folder, args);
    if (!out) return std::unexpected(out.error());
    return out->has_value();
}

void remove_left_device_temporaries(const fs::path& device_folder, std::string_view id) {
    // seed.txt is written by the build environment (steps.cpp) into the device folder.
    remove_left_temporaries(device_folder / "seed.txt", ".tmp");
    const fs::path base = device_folder / path_from_utf8(kHelperFolder);
    for (const HelperFile& row : helper_files())
        if (row.device == id) remove_left_temporaries(base / path_from_utf8(row.path), ".tmp");
}

std::expected<void, std::string> write_engine_helpers(const fs::path& device_folder, std::string_view id) {
    const fs::path base = device_folder / path_from_utf8(kHelperFolder);
    for (const HelperFile& row : helper_files()) {
        if (row.device != id) continue;
        const fs::path target = base / path_from_utf8(row.path);
        std::error_code ec;
        // Makes folders such as brenvik/patches; nothing happens if they already exist.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
        if (auto w = write_file(target, row.text); !w) return std::unexpected(w.error());

        // The patch is written first and then applied, so the file git reads is always this run's
        // text.
        auto repo_rel = patch_repository(row.path);
        if (!repo_rel) continue;
        const fs::path repo = device_folder / *repo_rel;
        // Made absolute because `git -C` runs inside the repository folder, where a path relative
        // to the current folder would not resolve.
        const fs::path canonical = fs::canonical(target, ec);
        if (ec) return std::unexpected(ec.message());
        const std::string patch = path_text(canonical);
        // Not cloned yet: the next run after `setup` applies it.
        if (!fs::is_directory(repo, ec)) continue;

        // A reverse check that succeeds means the patch is already in the tree, so it is skipped;
        // this lets every run write and apply again without doubling changes.
        auto applied = run_git(repo, {"apply", "--reverse", "--check", patch});
        if (!applied) return std::unexpected(applied.error());
        if (*applied) continue;
        // A failed forward apply stops all later rows, and the patches are applied in table order.
        auto ok = run_git(repo, {"apply", "--whitespace=nowarn", patch});
        if (!ok) return std::unexpected(ok.error());
        if (!*ok)
            return std::unexpected(fmt::format("Không áp được bản vá {} vào {} (mã nguồn đã bị sửa khác?)",
                                               row.path, utf8_of_path(repo)));
        print_out("✓ đã áp bản vá {}\n", row.path);
    }
    return {};
}

}  // namespace brenvik
