/*
 * Runs one profile step as a child process in the device folder, and builds the environment that
 * the build steps receive. run_step expands "{os}" in the command and in the extra arguments. It
 * merges the StepEnv pairs so that each name reaches the child once. It then either relays the
 * output, with Python forced unbuffered, or lets the child share the console under a DeferredStop.
 * prepare_build_env fills in the profile's env table, then appends the platform seed and the IPSW
 * path in that order, so in run_step these later pairs override table entries of the same name.
 */
#include "engine/steps.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "device/images.hpp"
#include "platform/console.hpp"
#include "platform/deferred_stop.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/shown_run.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace fs = std::filesystem;

Status run_step(const fs::path& engine, std::string_view id, const Step& step, std::string_view os,
                const std::vector<std::string>& extra, const StepEnv& env, StepOutput output) {
    // The folder is checked before anything runs, so a step whose clone is missing reports the
    // hint to run setup rather than a start failure.
    const fs::path folder = engine / path_from_utf8(id) / path_from_utf8(step.cwd);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::unexpected(
            fmt::format("Chưa có {}. Chạy trước: brenvik setup --device ...", utf8_of_path(folder)));

    std::vector<std::string> argv;
    // Each argument has every "{os}" replaced, e.g. "OS={os}" with os "ios" becomes "OS=ios"; the
    // extra arguments get the same treatment and come after the command.
    for (const auto& a : step.cmd) argv.push_back(replace_all(a, "{os}", os));
    for (const auto& a : extra) argv.push_back(replace_all(a, "{os}", os));
    // This is printed before the empty check, so an empty command still prints its "» (cwd) "
    // line.
    print_out("» ({}) {}\n", step.cwd, fmt::join(argv, " "));
    if (argv.empty())
        return std::unexpected(fmt::format("Bước ({}) không có lệnh nào để chạy", step.cwd));

    ProcessSpec spec;
    // argv[0] is the program and the remaining arguments are passed as they are.
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    spec.cwd = folder;
    // A later pair of the same name wins; the child must see each name once.
    for (const auto& [name, value] : env) {
        // Pairs are applied in order, e.g. [("A","1"),("A","2")] leaves a single A=2.
        auto same = std::find_if(spec.env.begin(), spec.env.end(), [&](const auto& p) { return p.first == name; });
        if (same != spec.env.end()) same->second = value;
        else spec.env.emplace_back(name, value);
    }
    std::expected<ExitStatus, std::string> status;
    if (output == StepOutput::shown) {
        // Through our pipe Python would hold its lines back until the end.
        if (std::none_of(spec.env.begin(), spec.env.end(), [](const auto& p) { return p.first == "PYTHONUNBUFFERED"; }))
            spec.env.emplace_back("PYTHONUNBUFFERED", "1");
        status = run_shown(spec);
    } else {
        // The DeferredStop lives exactly as long as run_inherited, which is what lets a Ctrl-C
        // reach the step while the program stops only after the step has ended.
        DeferredStop stop;
        status = run_inherited(spec, &stop);
    }
    // A start failure carries the launcher's text; a child that ran and exited non-zero is
    // reported separately below with its exit text.
    if (!status) return std::unexpected(fmt::format("Không chạy được {}: {}", spec.program, status.error()));
    if (!status->success()) return std::unexpected(fmt::format("Lệnh thất bại ({})", status->text()));
    return {};
}

namespace {

// Accepts exactly eight hex digits of either case, the same shape as the "{:08x}" seeds made
// below; any other environment value is ignored and a random seed is made instead.
bool is_seed_text(std::string_view v) {
    if (v.size() != 8) return false;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// seed.txt once it reads; otherwise the environment's seed or a new one, saved and announced.
std::expected<std::string, std::string> platform_seed(const fs::path& device_folder, const std::string& seed_env) {
    const fs::path file = device_folder / "seed.txt";
    // A seed file that is not text is refused rather than replaced: the user may need that seed.
    if (auto text = read_file(file)) {
        auto seed = file_value(*text);
        if (!seed)
            return std::unexpected(fmt::format("Không đọc được {}: stream did not contain valid UTF-8", utf8_of_path(file)));
        return std::string(*seed);
    }

    std::string seed;
    if (auto from_env = env_var(seed_env); from_env && is_seed_text(*from_env)) {
        seed = *from_env;
    } else {
        // Draws from the full 32-bit range and zero-pads the result, e.g. 0x1a2b becomes
        // "00001a2b".
        std::random_device rd;
        std::uniform_int_distribution<std::uint32_t> any;
        seed = fmt::format("{:08x}", any(rd));
    }
    std::error_code ec;
    // The device folder may not exist yet; an existing folder leaves ec clear.
    fs::create_directories(device_folder, ec);
    if (ec) return std::unexpected(ec.message());
    // A failed write aborts the call, so a seed is never announced or used without having been
    // saved.
    if (auto w = write_file(file, seed); !w) return std::unexpected(w.error());
    print_out("Mã máy (platform seed) {} đã lưu ở {}. Giữ file này: các lần build sau phải dùng cùng mã.\n", seed,
              utf8_of_path(file));
    return seed;
}

// The IPSW file given with --ipsw, or the profile's file for this OS when it is in the ipsw
// folder; nothing when there is none.
std::expected<std::optional<fs::path>, std::string> ipsw_file(const CliContext& ctx, const Device& device,
                                                              const fs::path& device_folder, std::string_view os) {
    std::error_code ec;
    // --ipsw takes precedence over the profile's file, and require_file's error is passed straight
    // up.
    if (auto given = ctx.option("--ipsw")) {
        auto file = require_file(*given);
        if (!file) return std::unexpected(file.error());
        return *file;
    }
    // The profile's ipsw table is keyed by OS; a missing entry or missing file means no IPSW
    // rather than an error.
    auto entry = device.ipsw.find(std::string(os));
    if (entry == device.ipsw.end()) return std::nullopt;
    fs::path candidate = device_folder / "ipsw" / path_from_utf8(entry->second);
    if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
    return candidate;
}

}  // namespace

std::expected<StepEnv, std::string> prepare_build_env(const CliContext& ctx, const Device& device,
                                                      std::string_view os) {
    const fs::path device_folder = ctx.engine / path_from_utf8(device.id);
    StepEnv env;

    std::error_code ec;
    // canonical fails when the folder does not exist yet, and the plain joined path is used
    // instead.
    fs::path canonical = fs::canonical(device_folder, ec);
    const std::string engine_text = ec ? utf8_of_path(device_folder) : utf8_of_path(canonical);
    std::string path_text;
    // A PATH that is not valid UTF-8 turns "{PATH}" into empty text.
    if (auto p = env_var("PATH"); p && is_valid_utf8(*p)) path_text = *p;
    for (const auto& [name, value] : device.env)  // a std::map: ascending byte order
        env.emplace_back(name, replace_all(replace_all(value, "{engine}", engine_text), "{PATH}", path_text));

    // The seed comes after the env table, so in run_step it overrides a table entry of the same
    // name.
    if (device.seed_env) {
        auto seed = platform_seed(device_folder, *device.seed_env);
        if (!seed) return std::unexpected(seed.error());
        env.emplace_back(*device.seed_env, *seed);
    }

    auto ipsw = ipsw_file(ctx, device, device_folder, os);
    if (!ipsw) return std::unexpected(ipsw.error());
    if (*ipsw) {
        // A found IPSW is an error for a profile without ipsw_env, even when the file came from
        // its own ipsw folder.
        if (!device.ipsw_env) return std::unexpected(fmt::format("{} không nhận IPSW có sẵn", device.id));
        // The path is made absolute because the step runs in a different working folder.
        fs::path full = fs::canonical(**ipsw, ec);
        if (ec) return std::unexpected(ec.message());
        print_out("IPSW có sẵn: {}\n", utf8_of_path(full));
        env.emplace_back(*device.ipsw_env, decode_utf8_lossy(utf8_of_path(full)));
    }
    return env;
}

}  // namespace brenvik
