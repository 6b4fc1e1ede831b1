#pragma once
// Phones for the real adb (tests/support/adb_emulator.py) and the adb server a test talks to them
// through. Each test has its own server on its own port (ANDROID_ADB_SERVER_PORT) with its own key
// folder (HOME), started here in the foreground and ended with the test, so that tests never meet
// each other, another run or a user's server.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "support/emulator_process.hpp"
#include "support/harness.hpp"

namespace brenvik::test {

// One emulated phone; `config` as adb_emulator.py describes. Its device root is
// `folder`/device-root.
class AdbPhone {
public:
    AdbPhone(const std::filesystem::path& folder, const nlohmann::json& config);
    AdbPhone(const AdbPhone&) = delete;
    AdbPhone& operator=(const AdbPhone&) = delete;

    // "127.0.0.1:PORT", the serial adb lists it under.
    std::string serial() const;
    std::filesystem::path root() const { return folder_ / "device-root"; }
    // Every service the host opened, in order ("shell,v2,...:getprop ...", "sync:", ...).
    std::vector<std::string> services() const;
    // The last package the phone installed (empty when none).
    std::string installed() const;

private:
    std::filesystem::path folder_;
    EmulatorProcess process_;
};

class AdbServer {
public:
    // `started` false: only the port and the key folder are chosen, and the first adb client
    // starts the server itself, as the first adb command after a reboot does; it is ended all the
    // same.
    explicit AdbServer(const std::filesystem::path& folder, bool started = true);
    ~AdbServer();
    AdbServer(const AdbServer&) = delete;
    AdbServer& operator=(const AdbServer&) = delete;

    // Debian's adb, which this needs; tests skip without it.
    static bool available();

    // XNU_ADB (the real adb), ANDROID_ADB_SERVER_PORT and HOME for a child process.
    std::map<std::string, std::string> env() const;
    // The same variables set in this process (for code called in-process).
    void apply_env() const;

    // The real adb against this server.
    RunResult adb(const std::vector<std::string>& args) const;
    // `adb connect`s the phone and waits until the server lists it in `state` ("device",
    // "recovery", "unauthorized", "offline").
    void connect(const AdbPhone& phone, const std::string& state);

private:
    std::filesystem::path folder_;
    int port_ = 0;
    std::optional<Child> server_;
    std::vector<Child> connecting_;  // `adb connect` runs that wait for a phone that never answers
};

}  // namespace brenvik::test
