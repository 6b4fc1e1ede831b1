/*
 * Runs fastboot_emulator.py through EmulatorProcess and builds the environment that sends the real
 * fastboot to it over TCP. A wrapper script answers the `devices` query from a listing file in the
 * folder. Commands, flashed partitions and the booted image are read from the emulator's records.
 * noise() makes bytes the tests flash.
 */
#include "support/fastboot_emulator.hpp"

#include <cstdlib>

#include "support/harness.hpp"

namespace fs = std::filesystem;

namespace brenvik::test {

namespace {

const fs::path kRealFastboot = "/usr/bin/fastboot";

}  // namespace

// A failed check counts as absent rather than throwing.
bool FastbootEmulator::available() {
    std::error_code ec;
    return fs::exists(kRealFastboot, ec);
}

FastbootEmulator::FastbootEmulator(const fs::path& folder, const nlohmann::json& config)
    : folder_(folder), process_("fastboot_emulator.py", folder, config) {}

std::string FastbootEmulator::serial() const { return "tcp:127.0.0.1:" + std::to_string(process_.port()); }

std::map<std::string, std::string> FastbootEmulator::env() const {
    return {
        {"XNU_FASTBOOT", (support_dir() / "fastboot_listing").string()},
        {"ANDROID_SERIAL", serial()},
        {"FASTBOOT_EMULATOR_LISTING", (folder_ / "devices").string()},
        {"REAL_FASTBOOT", kRealFastboot.string()},
    };
}

void FastbootEmulator::apply_env() const {
    for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
}

std::vector<std::string> FastbootEmulator::commands() const { return process_.commands(); }

std::string FastbootEmulator::partition(const std::string& name) const {
    // Partition "boot" is read from FOLDER/partitions/boot, and is empty when nothing was flashed
    // there.
    return process_.record(fs::path("partitions") / name);
}

std::string FastbootEmulator::booted() const { return process_.record("booted.img"); }

// The same size and seed always give the same bytes.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    // The added 1 keeps the state nonzero for seed 0, where the shifts alone would only ever give
    // zeros.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        // xorshift64*
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const std::uint64_t v = x * 0x2545F4914F6CDD1Dull;
        // Each step writes the 8 bytes of v, lowest byte first, and the last step stops at `size`,
        // so size 10 writes 8 bytes and then 2.
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) out[i + b] = static_cast<char>(v >> (8 * b));
    }
    return out;
}

}  // namespace brenvik::test
