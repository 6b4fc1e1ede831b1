#pragma once
// Starting other programs: always an argument vector, never a shell.
// "Could not start" (an error text from the OS) is kept apart from "ran and failed" (ExitStatus).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/threads.hpp"

namespace brenvik {

class DeferredStop;

struct ExitStatus {
    bool exited = true;  // false: ended by a signal
    int code = 0;        // exit code when exited
    int signal = 0;      // signal number when !exited
    bool core_dumped = false;
    // Set when the child could not be waited for: how it ended is unknown, which is no success.
    std::string wait_error;

    bool success() const { return wait_error.empty() && exited && code == 0; }
    // The host's wording: "exit status: 1", "signal: 9 (SIGKILL)"; on Windows "exit code: 1".
    // The wait error instead, when there is one.
    std::string text() const;
};

// The wording Windows builds use for a finished process: "exit code: 1", and hexadecimal for
// codes with the highest bit set ("exit code: 0xc0000005"), which are exception codes.
std::string windows_exit_code_text(std::uint32_t code);

struct ProcessSpec {
    std::string program;                                     // a path, or a bare name looked up on PATH
    std::vector<std::string> args;                           // arguments after the program
    std::vector<std::pair<std::string, std::string>> env;    // added to (or replacing in) our environment
    std::filesystem::path cwd;                               // empty: our working folder
    // In a session of its own, without a controlling terminal: the console's Ctrl-C, and a signal
    // sent to our whole group, do not reach it, so that it finishes what it writes while we decide
    // when to stop; and a question it would ask at the terminal fails at once instead of waiting
    // for an answer nobody can give (a background reader of the terminal is stopped for good).
    // On Windows, a process group of its own, which the console's Ctrl-C does not reach.
    bool own_session = false;
};

struct CapturedOutput {
    ExitStatus status;
    std::string out;  // standard output, decoded as UTF-8 with U+FFFD for invalid bytes
    std::string err;  // standard error, likewise
};

// Runs to completion with standard input closed (/dev/null) and both output streams collected,
// up to the child's end (what a program it started writes later is not waited for).
// Fails only when the program could not be started; the text is the OS's error text.
std::expected<CapturedOutput, std::string> run_captured(const ProcessSpec& spec);

// Runs to completion sharing our console (standard input, output and error). With a deferred
// stop, a SIGTERM sent to us meanwhile is passed on to the child (the console's Ctrl-C reaches it
// as it reaches us), so that its end, which we wait for, comes.
std::expected<ExitStatus, std::string> run_inherited(const ProcessSpec& spec, DeferredStop* stop = nullptr);

// A run whose output reaches the caller piece by piece as it arrives, for a tool that can wait
// without end: the caller sees what it prints and may end it.
struct OutputWatch {
    bool share_stdin = false;  // the child reads our standard input; otherwise it gets none
    // Both output streams on one pipe, so that they stay in the order the child wrote them.
    bool one_pipe = false;
    // Each piece of output as it arrives: stream 1 is standard output, 2 standard error, 0 both
    // (one_pipe).
    std::function<void(int stream, std::string_view bytes)> output;
    // Called when the child has printed nothing for `quiet` while it runs. Gives how long to wait
    // for output before it is called again, or nothing to end the child.
    std::function<std::optional<std::chrono::milliseconds>()> on_quiet;
    std::chrono::milliseconds quiet{200};
    // The caller's deferred stop, for a child that shares our console: once a stop is asked for,
    // the child (which got the console's Ctrl-C as we did, and a SIGTERM passed on) is read until
    // it ends, for a few seconds at most; then it is ended. Its output is passed on all the while.
    DeferredStop* stop = nullptr;
    // Where the child's pipes are read on threads (Windows), what starts them; a test's may refuse.
    ThreadStarter start_reader = start_detached_thread;
};

// Runs to completion under the watch. Fails only when the program could not be started, or when
// its output cannot be read (a reader thread refused: the child and all it started are ended); a
// child ended by the watch gives the status of that end. The run is over once the child has ended
// and what its pipes held at that moment is passed on: a program it started that keeps them open
// (and writes on) never holds the run. Such a program's later writes find the pipe closed, as in
// any pipeline whose reader has finished.
std::expected<ExitStatus, std::string> run_watched(const ProcessSpec& spec, const OutputWatch& watch);

// The read end of one of a child's output pipes, owned on its own so that a reader thread can keep
// it after the child's handle is gone. Closed when destroyed.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(int fd) : fd_(fd) {}
    PipeReader(PipeReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    bool is_open() const { return fd_ >= 0; }
    // Blocking read; 0 at end of stream, -1 on error. Interrupted reads are retried.
    long read(std::span<char> buffer);

private:
    int fd_ = -1;
};

// A running child with piped standard streams, used where output must be read while it runs.
class Child {
public:
    struct Options {
        bool pipe_stdin = true;
        bool pipe_stdout = true;
        bool pipe_stderr = true;
        bool own_process_group = false;  // so that kill_tree reaches its descendants
        // Writes to an output pipe whose reader is gone fail instead of killing the child, and
        // the same holds for every program it starts: a task keeps running to its end when the
        // window that reads it closes.
        bool outlive_reader = false;
    };

    static std::expected<Child, std::string> spawn(const ProcessSpec& spec, const Options& options);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    long pid() const { return pid_; }

    // Blocking reads; 0 at end of stream, -1 on error. Safe to call from one thread per stream.
    long read_stdout(std::span<char> buffer);
    long read_stderr(std::span<char> buffer);
    // Writes all bytes to standard input; false when the pipe is gone.
    bool write_stdin(std::string_view bytes);
    void close_stdin();
    // Hands an output pipe over to its own owner; the child then no longer reads or closes it.
    PipeReader take_stdout();
    PipeReader take_stderr();

    // Non-blocking: the status once the child has ended (reaped exactly once, then cached).
    std::optional<ExitStatus> try_wait();
    ExitStatus wait();

    // Ends the child and everything it started (its process group, when it has one).
    std::expected<void, std::string> kill_tree();

private:
    Child() = default;
    void close_all();

    long pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool group_ = false;
#ifdef _WIN32
    void* process_ = nullptr;  // the process handle; the fds above are C runtime wrappers of pipes
#endif
    std::optional<ExitStatus> status_;
};

#ifdef _WIN32
// The command line CreateProcessW gets: each argument quoted so that CommandLineToArgvW (and the
// C runtime) give it back unchanged.
std::wstring windows_command_line(const std::string& program, const std::vector<std::string>& args);
#endif

// Our environment variable, or nothing when unset.
std::optional<std::string> env_var(const std::string& name);

}  // namespace brenvik
