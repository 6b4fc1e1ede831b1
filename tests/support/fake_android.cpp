/*
 * Points adb and fastboot at Python fakes that read and rewrite a JSON state file and append each
 * call they receive to a log beside it. A test writes the state, passes env() to a child or calls
 * apply_env(), and reads back calls() and state(). A folder with a link to the system Python is
 * put first on PATH.
 */
#include "support/fake_android.hpp"

#include <cstdlib>
#include <fstream>

#include "support/harness.hpp"

namespace fs = std::filesystem;

namespace brenvik::test {

namespace {

// The fakes start with "#!/usr/bin/env python3". Where python3 on the search path is a version
// manager's shim, every start costs a second or more; a folder holding a direct link to the
// system's interpreter goes first on PATH so a test of many calls stays quick.
fs::path python_folder(const fs::path& folder) {
    const fs::path system_python = "/usr/bin/python3";
    std::error_code ec;
    // With no system Python, the empty path makes env() leave PATH alone.
    if (!fs::exists(system_python, ec)) return {};
    fs::path dir = folder / "python-bin";
    fs::create_directories(dir, ec);
    // The error code also covers an existing link, as when a second FakeAndroid uses the same
    // folder.
    fs::create_symlink(system_python, dir / "python3", ec);
    return dir;
}

}  // namespace

FakeAndroid::FakeAndroid(const fs::path& folder)
    : state_path_(folder / "android-state.json"), python_dir_(python_folder(folder)) {
    fs::create_directories(folder);
    // An empty object is written at once, so state() parses and the fakes find a state file before
    // any test sets one.
    set_state(nlohmann::json::object());
}

void FakeAndroid::set_state(const nlohmann::json& state) const { write_text(state_path_, state.dump(2)); }

nlohmann::json FakeAndroid::state() const { return nlohmann::json::parse(read_text(state_path_)); }

std::vector<std::vector<std::string>> FakeAndroid::calls() const {
    std::vector<std::vector<std::string>> out;
    // A missing log gives an empty result, as after clear_calls().
    std::ifstream f(log_path());
    std::string line;
    while (std::getline(f, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return out;
}

std::vector<std::string> FakeAndroid::calls_of(std::string_view tool) const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
        // For example ["fastboot", "flash", "boot", "b.img"] gives "flash boot b.img" for tool
        // "fastboot".
        if (call.empty() || call[0] != tool) continue;
        std::string joined;
        for (std::size_t i = 1; i < call.size(); ++i) {
            if (i > 1) joined += ' ';
            joined += call[i];
        }
        out.push_back(std::move(joined));
    }
    return out;
}

void FakeAndroid::clear_calls() const {
    std::error_code ec;
    // The error code ignores a log that is already gone.
    fs::remove(log_path(), ec);
}

std::map<std::string, std::string> FakeAndroid::env() const {
    std::map<std::string, std::string> vars = {
        {"XNU_ADB", (support_dir() / "fake_adb").string()},
        {"XNU_FASTBOOT", (support_dir() / "fake_fastboot").string()},
        {"FAKE_ANDROID_STATE", state_path_.string()},
    };
    if (!python_dir_.empty()) {
        const char* path = std::getenv("PATH");
        std::string own = python_dir_.string() + ":";
        // apply_env may already have put it first.
        vars["PATH"] = path && std::string_view(path).starts_with(own) ? path : own + (path ? path : "");
    }
    return vars;
}

void FakeAndroid::apply_env() const {
    // The last argument 1 overwrites values that are already set.
    for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
}

std::string boot_image(std::string_view tag) {
    std::string bytes = "ANDROID!" + std::string(tag);
    // A longer tag is kept whole; tag "a" gives 9 bytes followed by 2039 zeros.
    if (bytes.size() < 2048) bytes.resize(2048, '\0');
    return bytes;
}

nlohmann::json fastboot_device_state(const std::string& serial, const std::string& product,
                                     const std::string& unlocked) {
    return {
        {"fastboot",
         {{"devices", nlohmann::json::array({{{"serial", serial}, {"state", "fastboot"}}})},
          {"vars", {{"product", product}, {"unlocked", unlocked}}}}},
    };
}

}  // namespace brenvik::test
