#include "support/adb_emulator.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace brenvik::test {

namespace {

const fs::path kRealAdb = "/usr/bin/adb";
constexpr auto kSettle = 30s;  // a hang guard for the server and a phone's connection

// A connection to 127.0.0.1:port; with port 0, binds a free port and returns it (closed again).
int loopback(int port, bool listen_free) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    int result = -1;
    if (listen_free) {
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            result = ntohs(addr.sin_port);
    } else {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ::close(fd);
    return result;
}

// A process in its own group (so that kill_tree reaches all of it) whose output is not read.
Child spawn_quiet(const ProcessSpec& spec, const std::string& what) {
    Child::Options options;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    options.own_process_group = true;
    auto child = Child::spawn(spec, options);
    if (!child) throw std::runtime_error(what + ": " + child.error());
    return std::move(*child);
}

}  // namespace

AdbPhone::AdbPhone(const fs::path& folder, const nlohmann::json& config)
    : folder_(folder), process_("adb_emulator.py", folder, config) {}

std::string AdbPhone::serial() const { return "127.0.0.1:" + std::to_string(process_.port()); }

std::vector<std::string> AdbPhone::services() const { return process_.commands(); }

std::string AdbPhone::installed() const { return process_.record("installed.apk"); }

bool AdbServer::available() {
    std::error_code ec;
    return fs::exists(kRealAdb, ec);
}

AdbServer::AdbServer(const fs::path& folder, bool started) : folder_(folder) {
    fs::create_directories(folder_);
    port_ = loopback(0, true);
    if (port_ <= 0) throw std::runtime_error("no free port for the adb server");
    if (!started) return;
    // Its log goes to a file in its folder, not into the test's output; and it ends with the shell's
    // standard input, so that a test that dies leaves no server behind.
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "\"$0\" \"$@\" >server.log 2>&1 & read _; kill $! 2>/dev/null; wait",
                 kRealAdb.string(), "-P", std::to_string(port_), "nodaemon", "server"};
    spec.cwd = folder_;
    for (const auto& [k, v] : env()) spec.env.emplace_back(k, v);
    server_ = spawn_quiet(spec, "adb server");
    // Clients started before it listens would start a server of their own.
    const auto deadline = std::chrono::steady_clock::now() + kSettle;
    while (loopback(port_, false) != 0) {
        if (server_->try_wait() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the adb server did not start listening");
        std::this_thread::sleep_for(20ms);
    }
}

AdbServer::~AdbServer() {
    for (auto& c : connecting_) {
        (void)c.kill_tree();
        c.wait();
    }
    (void)adb({"kill-server"});
    if (server_) {
        server_->close_stdin();
        (void)server_->kill_tree();
        server_->wait();
    }
}

std::map<std::string, std::string> AdbServer::env() const {
    return {{"XNU_ADB", kRealAdb.string()},
            {"ANDROID_ADB_SERVER_PORT", std::to_string(port_)},
            {"HOME", folder_.string()}};
}

void AdbServer::apply_env() const {
    for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
}

RunResult AdbServer::adb(const std::vector<std::string>& args) const {
    RunOptions o;
    o.env = env();
    o.timeout_seconds = 60;
    o.cwd = folder_;
    return run_program(kRealAdb, args, o);
}

void AdbServer::connect(const AdbPhone& phone, const std::string& state) {
    if (state == "offline") {
        // adb connect waits for a phone that never answers: it runs on until the test ends.
        ProcessSpec spec;
        spec.program = kRealAdb.string();
        spec.args = {"connect", phone.serial()};
        for (const auto& [k, v] : env()) spec.env.emplace_back(k, v);
        connecting_.push_back(spawn_quiet(spec, "adb connect"));
    } else {
        (void)adb({"connect", phone.serial()});
    }
    const std::string line = phone.serial() + "\t" + state + "\n";
    const auto deadline = std::chrono::steady_clock::now() + kSettle;
    while (adb({"devices"}).out.find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("adb does not list " + phone.serial() + " as " + state);
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace brenvik::test
