#pragma once
// The fake phone: drives tests/support/fake_adb and fake_fastboot (see fake_android.py for the
// state-file format). Tests write a state, point XNU_ADB/XNU_FASTBOOT at the fakes through env()
// (or apply_env() for code running inside the test process), and read back every call the tools
// received and the state they left.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenvik::test {

class FakeAndroid {
public:
    // Keeps its state file and call log in `folder` (created when missing).
    explicit FakeAndroid(const std::filesystem::path& folder);

    void set_state(const nlohmann::json& state) const;
    nlohmann::json state() const;

    // Every call in order: the tool name ("adb"/"fastboot") followed by its arguments.
    std::vector<std::vector<std::string>> calls() const;
    // The calls of one tool, each as its arguments joined by single spaces (tool name left out).
    std::vector<std::string> calls_of(std::string_view tool) const;
    void clear_calls() const;

    // XNU_ADB, XNU_FASTBOOT, FAKE_ANDROID_STATE (and PATH, see fake_android.cpp) for a child
    // process.
    std::map<std::string, std::string> env() const;
    // The same variables set in this process (for the device layer called in-process).
    void apply_env() const;

    const std::filesystem::path& state_path() const { return state_path_; }
    std::filesystem::path log_path() const { return state_path_.string() + ".log"; }

private:
    std::filesystem::path state_path_;
    std::filesystem::path python_dir_;
};

// The bytes of a boot image that fastboot sends as it is: the "ANDROID!" magic, `tag`, and zeros
// up to 2048 bytes (fastboot refuses a file shorter than a boot image header).
std::string boot_image(std::string_view tag);

// A state with one unlocked fastboot device of the given product. Extend the returned JSON.
nlohmann::json fastboot_device_state(const std::string& serial, const std::string& product,
                                     const std::string& unlocked = "yes");

}  // namespace brenvik::test
