#pragma once
// End-to-end helpers: a temporary sandbox holding a copy of the real brenvik executable (so that
// devices.toml beside it is under the test's control), and a runner that feeds standard input and
// collects both output streams and the exit status.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace brenvik {
class Child;
}

namespace brenvik::test {

struct RunResult {
    int exit_code = -1;  // -1 when ended by a signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::optional<std::string> stdin_text;             // nothing: standard input closed at once
    std::map<std::string, std::string> env;            // added to the test's environment
    std::vector<std::string> unset_env;                // removed from it
    std::filesystem::path cwd;                         // empty: the sandbox's work folder
    // A hang guard, not a timing: generous enough for a machine ten times slower than a quiet one.
    int timeout_seconds = 300;
    // Called once the program runs, with its process, the leader of a process group of its own:
    // where a test signals the run (as Ctrl-C at a terminal reaches the whole group) or starts a
    // second run beside it. Its output is collected meanwhile.
    std::function<void(Child&)> while_running;
};

// bin/brenvik (a hard link or copy of the built executable), work/ as the working folder.
class Sandbox {
public:
    Sandbox();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path exe() const { return dir_.path() / "bin" / "brenvik"; }
    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path work() const { return dir_.path() / "work"; }

    // Writes bin/devices.toml.
    void write_user_profiles(const std::string& text) const;

    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

private:
    TempDir dir_;
};

// Runs any program (used for the executable itself and for reference tools in tests).
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options);

// Folder of tests/support (fake device tools, servers, fixtures).
std::filesystem::path support_dir();

// What in `text` could steer a terminal: each control character other than "\n", "\t" and "\r"
// (C0, DEL, C1 written as UTF-8) and each byte that is not UTF-8, named with its offset. Empty
// when there is none.
std::string terminal_controls(const std::string& text);

void write_text(const std::filesystem::path& path, const std::string& text);

#ifndef _WIN32
// Runs `body` while this process may not grow a file past `bytes`: a write past it fails with
// "File too large", as one past the end of a disk fails.
void with_file_size_limit(std::size_t bytes, const std::function<void()>& body);
#endif
std::string read_text(const std::filesystem::path& path);

}  // namespace brenvik::test
