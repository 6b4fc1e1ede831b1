#pragma once
// A program run as a person runs it at a terminal: on a new pseudo-terminal that is its
// controlling terminal, in a session of its own whose leader it is, in the foreground. Keys typed
// into the terminal reach it through the terminal's line discipline, so Ctrl-C ("\x03") becomes
// SIGINT for the terminal's foreground process group, as it does for a person.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::test {

class TypingTerminal {
public:
    explicit TypingTerminal(int master, long pid) : master_(master), pid_(pid) {}
    // Types `keys` at the terminal.
    void type(std::string_view keys) const;
    long pid() const { return pid_; }

private:
    int master_;
    long pid_;
};

struct TerminalOptions {
    std::map<std::string, std::string> env;  // added to the test's environment
    std::filesystem::path cwd;               // empty: the test's working folder
    // A hang guard, not a timing: generous enough for a machine ten times slower than a quiet one.
    // When it runs out, the program's session is killed and `timed_out` is set.
    int timeout_seconds = 300;
    // Called once the program runs, while its terminal output is collected.
    std::function<void(const TypingTerminal&)> while_running;
};

struct TerminalResult {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;      // the signal that ended it, if one did
    bool timed_out = false;
    std::string screen;  // everything written to the terminal, echoed keys included
};

TerminalResult run_on_terminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const TerminalOptions& options = {});

// The processes of this machine whose command line mentions `text` (a sandbox folder, say), each
// as "PID STATE COMMAND": what a run left running or stopped.
std::vector<std::string> processes_mentioning(const std::string& text);

}  // namespace brenvik::test
