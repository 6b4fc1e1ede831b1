#pragma once
// A program run at a real pseudo-terminal, as a shell with job control runs a command typed at it:
// the program leads the terminal's foreground process group (so Ctrl-C typed here reaches it and
// everything it started in that group), under a session leader that stays until the test is done,
// so that the program's end hangs up nothing it left running. Everything the terminal shows is
// kept with the moment it arrived. Unix only.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::test {

class Terminal {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::map<std::string, std::string> env;  // added to the test's environment
        std::vector<std::string> unset_env;      // removed from it
        std::filesystem::path cwd;               // empty: the test's working folder
    };

    Terminal(const std::filesystem::path& program, const std::vector<std::string>& args, const Options& options);
    // Ends the program's process group (with whatever it left running in it) and the session.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Types at the keyboard ("\x03" is Ctrl-C).
    void type(std::string_view keys);
    // Reads what the terminal shows until it holds `text` after `from`; false after `guard`.
    bool wait_for(std::string_view text, std::chrono::milliseconds guard, std::size_t from = 0);
    // Reads until the program has ended: its raw wait status, or nothing after `guard`.
    std::optional<int> wait_end(std::chrono::milliseconds guard);
    // Reads for `how_long` more (what the program left running may still write).
    void read_for(std::chrono::milliseconds how_long);

    // Everything shown so far (line ends as the terminal gives them: "\r\n").
    const std::string& shown() const { return shown_; }
    // When the byte at `offset` of shown() arrived.
    Clock::time_point arrival(std::size_t offset) const;
    // The program's process id, which is also its process group's.
    int pid() const { return pid_; }

private:
    // Reads what arrives within `wait`; false once the terminal has no writer left.
    bool read_some(std::chrono::milliseconds wait);

    int master_ = -1;
    int status_fd_ = -1;  // the leader writes the program's wait status here
    int hold_fd_ = -1;    // the leader stays while this is open
    int leader_ = -1;
    int pid_ = -1;
    std::optional<int> status_;
    std::string shown_;
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;  // start offset of each read
};

// The processes of this machine whose command line mentions `text` (a sandbox folder, say), each
// as "PID STATE COMMAND": what a run left running or stopped.
std::vector<std::string> processes_mentioning(const std::string& text);

}  // namespace brenvik::test
