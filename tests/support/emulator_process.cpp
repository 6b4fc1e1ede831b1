/*
 * Starts a Python emulator script with its folder and a JSON config, and learns the port from the
 * first line the script prints. The constructor blocks until that line arrives; the destructor
 * closes the script's input and waits for it to end. The commands and record files the script
 * leaves in the folder are read back afterwards.
 */
#include "support/emulator_process.hpp"

#include <array>
#include <fstream>
#include <stdexcept>

#include "support/harness.hpp"

namespace fs = std::filesystem;

namespace brenvik::test {

EmulatorProcess::EmulatorProcess(const std::string& script, const fs::path& folder, const nlohmann::json& config)
    : folder_(folder) {
    fs::create_directories(folder_);
    ProcessSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {(support_dir() / script).string(), folder_.string(), config.dump()};
    Child::Options options;
    // Standard error is not piped, so only standard output is read here.
    options.pipe_stderr = false;
    auto child = Child::spawn(spec, options);
    if (!child) throw std::runtime_error(script + ": " + child.error());
    child_ = std::move(*child);
    // The first line is the port, written once it listens.
    std::string line;
    std::array<char, 64> buffer;
    // Reads 64-byte chunks until a newline has arrived; anything read after it stays in `line`.
    while (line.find('\n') == std::string::npos) {
        long n = child_->read_stdout(buffer);
        if (n <= 0) throw std::runtime_error(script + " ended before listening");
        line.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // stoi takes the leading digits, so "45123\n" gives 45123, and it throws when the line has
    // none.
    port_ = std::stoi(line);
}

EmulatorProcess::~EmulatorProcess() {
    if (!child_) return;
    // The script ends once its input ends, so wait() returns.
    child_->close_stdin();  // it ends with its input
    child_->wait();
}

std::vector<std::string> EmulatorProcess::commands() const {
    std::vector<std::string> out;
    std::ifstream f(folder_ / "commands.jsonl");
    std::string line;
    // Blank lines are skipped; any other line must be a JSON string, or parse/get throws.
    while (std::getline(f, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line).get<std::string>());
    return out;
}

std::string EmulatorProcess::record(const fs::path& relative) const {
    std::error_code ec;
    // A missing file gives an empty string, and the error code keeps a failed check from throwing.
    return fs::exists(folder_ / relative, ec) ? read_text(folder_ / relative) : std::string();
}

}  // namespace brenvik::test
