/*
 * Sets up a console run. parse_command_line walks the arguments once, sorting each into the one
 * command word, an option that takes the next argument, or a flag stored with an empty value; a
 * repeated option keeps its last value. locate_engine_dir picks the engine folder from a fixed
 * order of fallbacks. load_profiles parses the built-in profiles, then any devices.toml beside the
 * executable, whose entries replace built-ins by id.
 */
#include "main/options.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "profiles/device_file.hpp"

namespace brenvik {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kValueOptions[] = {"--os",   "--dir",   "--ipsw",   "--from",
                                              "--menu", "--image", "--device", "--server"};
constexpr std::string_view kFlags[] = {"--root", "--skip-root", "--first-install"};

bool one_of(std::string_view arg, std::span<const std::string_view> set) {
    return std::find(set.begin(), set.end(), arg) != set.end();
}

// "app" after the last dot, where the dot is not the first character and the name is not "..".
bool is_app_bundle_name(const std::string& name) {
    if (name == "..") return false;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.substr(dot + 1) == "app";
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only the word is set here, so "-h pull" fails as an extra argument, while "pull -h"
        // turns the run into help.
        if (a == "-h" || a == "--help") {
            cl.word = "help";
        } else if (a == "-V" || a == "--version") {
            cl.word = "version";
        } else if (one_of(a, kValueOptions)) {
            // The next argument is taken as-is, so "--from -x" stores "-x".
            if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} cần một giá trị", a));
            cl.options[a] = args[++i];
        } else if (one_of(a, kFlags)) {
            cl.options[a] = "";
        } else if (!a.empty() && a[0] == '-') {
            return std::unexpected(fmt::format("Không hiểu tuỳ chọn {}", a));
        } else {
            if (cl.word) return std::unexpected(fmt::format("Thừa tham số {}", a));
            cl.word = a;
        }
    }
    return cl;
}

fs::path locate_engine_dir(const OptionMap& options, const fs::path& exe) {
    if (auto it = options.find("--dir"); it != options.end()) return path_from_utf8(it->second);
    std::error_code ec;
    // This is checked against the working directory, before the executable's location; the
    // error_code keeps a failed check from throwing.
    if (fs::is_directory("Engine", ec)) return fs::path("Engine");
    // For /A/Brenvik.app/Contents/MacOS/brenvik this stops at Brenvik.app and gives /A/Engine. The
    // root check below ends the climb.
    for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
        if (is_app_bundle_name(utf8_of_path(p.filename()))) {
            if (p.has_parent_path() && p.parent_path() != p) return p.parent_path() / "Engine";
            break;
        }
        if (p == p.parent_path()) break;
    }
    if (exe.has_parent_path()) return exe.parent_path() / "Engine";
    return fs::path("Engine");
}

void merge_profiles(std::vector<Device>& list, std::vector<Device> user) {
    for (auto& d : user) {
        // Every entry with this id is removed, including one an earlier user profile appended, so
        // duplicates in devices.toml leave only the last, at the end.
        std::erase_if(list, [&](const Device& x) { return x.id == d.id; });
        list.push_back(std::move(d));
    }
}

std::expected<std::vector<Device>, std::string> load_profiles(const std::optional<fs::path>& exe) {
    auto builtin = parse_device_file(builtin_profile_text(), kBuiltinSourceName);
    if (!builtin) return std::unexpected(builtin.error());
    std::vector<Device> list = std::move(builtin->device);
    if (!exe || !exe->has_parent_path()) return list;

    const fs::path user_file = exe->parent_path() / "devices.toml";
    std::error_code ec;
    // A missing file quietly keeps the built-ins; an unreadable or invalid existing file fails the
    // whole load.
    if (!fs::is_regular_file(user_file, ec)) return list;
    const std::string shown = utf8_of_path(user_file);
    auto text = read_text_file(user_file);
    if (!text) return std::unexpected(fmt::format("Không đọc được {}: {}", shown, text.error()));
    auto user = parse_device_file(*text, shown);
    if (!user) return std::unexpected(user.error());
    merge_profiles(list, std::move(user->device));
    return list;
}

}  // namespace brenvik
