#pragma once
// Build folders on disk for the window's tests: a profile whose OS ids have display names, and
// files written with a chosen age.
#include <chrono>
#include <filesystem>
#include <string>

#include "profiles/records.hpp"
#include "support/device_record.hpp"
#include "support/harness.hpp"

namespace brenvik::test {

inline Device sheng_profile() {
    Device d = device_record("sheng");
    d.boot_image = "boot.img";
    d.os = {"27", "26", "17", "macos-27"};
    d.os_names = {{"27", "iPadOS 27.0.1"}, {"macos-27", "macOS 27.3"}};
    return d;
}

// Writes a file and sets its last-write time to `age` seconds before a fixed moment.
inline void put(const std::filesystem::path& path, int age, const std::string& text = "x") {
    std::filesystem::create_directories(path.parent_path());
    write_text(path, text);
    const std::chrono::sys_seconds day{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
    const auto base = std::chrono::file_clock::from_sys(day);
    std::filesystem::last_write_time(path, base - std::chrono::seconds(age));
}

}  // namespace brenvik::test
