#include "support/fastboot_emulator.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/harness.hpp"

namespace fs = std::filesystem;

namespace brenvik::test {

namespace {

const fs::path kRealFastboot = "/usr/bin/fastboot";

std::string read_if_present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? read_text(p) : std::string();
}

}  // namespace

bool FastbootEmulator::available() {
    std::error_code ec;
    return fs::exists(kRealFastboot, ec);
}

FastbootEmulator::FastbootEmulator(const fs::path& folder, const nlohmann::json& config) : folder_(folder) {
    fs::create_directories(folder_);
    ProcessSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {(support_dir() / "fastboot_emulator.py").string(), folder_.string(), config.dump()};
    Child::Options options;
    options.pipe_stderr = false;
    auto child = Child::spawn(spec, options);
    if (!child) throw std::runtime_error("fastboot emulator: " + child.error());
    child_ = std::move(*child);
    // The first line is the port, written once it listens.
    std::string line;
    std::array<char, 64> buffer;
    while (line.find('\n') == std::string::npos) {
        long n = child_->read_stdout(buffer);
        if (n <= 0) throw std::runtime_error("fastboot emulator ended before listening");
        line.append(buffer.data(), static_cast<std::size_t>(n));
    }
    port_ = std::stoi(line);
}

FastbootEmulator::~FastbootEmulator() {
    if (!child_) return;
    child_->close_stdin();  // it ends with its input
    child_->wait();
}

std::string FastbootEmulator::serial() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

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

std::vector<std::string> FastbootEmulator::commands() const {
    std::vector<std::string> out;
    std::ifstream f(folder_ / "commands.jsonl");
    std::string line;
    while (std::getline(f, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line).get<std::string>());
    return out;
}

std::string FastbootEmulator::partition(const std::string& name) const {
    return read_if_present(folder_ / "partitions" / name);
}

std::string FastbootEmulator::booted() const { return read_if_present(folder_ / "booted.img"); }

std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        // xorshift64*
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const std::uint64_t v = x * 0x2545F4914F6CDD1Dull;
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) out[i + b] = static_cast<char>(v >> (8 * b));
    }
    return out;
}

}  // namespace brenvik::test
