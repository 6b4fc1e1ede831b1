/*
 * run_on_terminal starts the program with forkpty, which makes it a session leader with the new
 * pseudo-terminal as its controlling terminal. A reader thread collects all the terminal shows
 * into the result while the caller's while_running hook types through a TypingTerminal on the
 * calling thread. The hook's return starts the hang guard, and waitpid is polled until the program
 * ends or the guard kills its group. The master is closed before the function returns, so a
 * TypingTerminal is good only during the hook. processes_mentioning scans /proc as terminal.cpp
 * does.
 */
#include "support/terminal_run.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace brenvik::test {

// Goes on after partial writes and retries on EINTR; any other error, or a write of zero bytes,
// ends it quietly with the rest unwritten.
void TypingTerminal::type(std::string_view keys) const {
    while (!keys.empty()) {
        const ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

TerminalResult run_on_terminal(const fs::path& program, const std::vector<std::string>& args,
                               const TerminalOptions& options) {
    // Everything the child needs is made before the fork: after it, only exec may run.
    std::vector<std::string> argv_store = {program.string()};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    // An inherited variable whose name is in `env` is dropped, and `env`'s values are appended
    // after, so each name appears once.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (!options.env.contains(std::string(entry.substr(0, entry.find('='))))) env_store.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env) env_store.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = options.cwd.string();

    int master = -1;
    // The null arguments leave the terminal's modes and window size at their defaults. The child
    // has the terminal as its standard input, output and error.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0) {
        // As a shell starts a command: no signal blocked, the terminal's signals at their defaults.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The signal mask and ignored signals carry over execve, so anything the test process
        // blocks or ignores would reach the program without this reset.
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGHUP}) ::signal(s, SIG_DFL);
        // Exit code 126 means the folder change failed and 127 that execve failed; both reach the
        // caller as exit_code. execve does no PATH search, so `program` must be a path.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);

    TerminalResult result;
    std::atomic<bool> stop{false};
    // The 50 ms poll lets the thread notice `stop`. EIO, when the terminal has no writer left, or
    // any other read error ends it early. The main thread does not touch result.screen until join.
    std::thread reader([&] {
        char buf[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                result.screen.append(buf, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // EIO: nothing holds the terminal any more
            }
        }
    });

    // The hook blocks this thread, so the deadline below is counted only from its return.
    if (options.while_running) options.while_running(TypingTerminal(master, pid));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    int raw = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        // Past the deadline, the group and the pid are killed on every 10 ms round until waitpid
        // reaps the program.
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(10ms);
    }
    // What the run wrote last is still on its way through the terminal.
    std::this_thread::sleep_for(200ms);
    stop = true;
    reader.join();
    ::close(master);
    // exit_code stays -1 for a program ended by a signal, and signal stays 0 for one that exited.
    if (WIFEXITED(raw)) result.exit_code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
    return result;
}

std::vector<std::string> processes_mentioning(const std::string& text) {
    std::vector<std::string> found;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(text) == std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        const auto paren = stat.rfind(')');
        const std::string state = paren == std::string::npos || paren + 2 >= stat.size() ? "?" : stat.substr(paren + 2, 1);
        // A zombie has ended; only its parent has not looked yet.
        if (state == "Z") continue;
        found.push_back(pid + " " + state + " " + cmdline);
    }
    return found;
}

}  // namespace brenvik::test
