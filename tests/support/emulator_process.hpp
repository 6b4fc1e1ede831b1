#pragma once
// A phone emulator of tests/support (a Python script taking FOLDER and CONFIG_JSON): it prints the
// port it listens on first, keeps its records in FOLDER and ends with its standard input, so that
// a test that dies leaves nothing behind.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace brenvik::test {

class EmulatorProcess {
public:
    EmulatorProcess(const std::string& script, const std::filesystem::path& folder, const nlohmann::json& config);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    int port() const { return port_; }
    // FOLDER/commands.jsonl: one JSON string a line.
    std::vector<std::string> commands() const;
    // A record file in FOLDER; empty when absent.
    std::string record(const std::filesystem::path& relative) const;

private:
    std::filesystem::path folder_;
    std::optional<Child> child_;
    int port_ = 0;
};

}  // namespace brenvik::test
