#pragma once
// A phone in fastboot mode for the real fastboot (tests/support/fastboot_emulator.py): the real
// /usr/bin/fastboot reaches it over TCP on 127.0.0.1 through ANDROID_SERIAL, and the wrapper
// fastboot_listing answers `devices` for it. It records the commands it received, what flash wrote
// to each partition and the image it booted.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/emulator_process.hpp"

namespace brenvik::test {

class FastbootEmulator {
public:
    // Starts the emulator with its records in `folder`; `config` as fastboot_emulator.py describes.
    FastbootEmulator(const std::filesystem::path& folder, const nlohmann::json& config);
    FastbootEmulator(const FastbootEmulator&) = delete;
    FastbootEmulator& operator=(const FastbootEmulator&) = delete;

    // The real fastboot this needs; tests skip without it.
    static bool available();

    // "tcp:127.0.0.1:PORT", the serial the listing shows.
    std::string serial() const;
    // XNU_FASTBOOT (the wrapper), ANDROID_SERIAL and the listing's path for a child process.
    std::map<std::string, std::string> env() const;
    // The same variables set in this process (for the device layer called in-process).
    void apply_env() const;

    std::vector<std::string> commands() const;
    // What flash wrote to a partition, and the last image booted (empty when none).
    std::string partition(const std::string& name) const;
    std::string booted() const;

private:
    std::filesystem::path folder_;
    EmulatorProcess process_;
};

// `size` bytes that do not repeat, so that fastboot sends them all as data (a fill pattern would
// shrink to a few bytes on the wire).
std::string noise(std::size_t size, std::uint64_t seed = 1);

}  // namespace brenvik::test
