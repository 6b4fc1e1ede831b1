/*
 * The constructor forks a session leader that takes the pseudo-terminal as its controlling
 * terminal. The leader forks the program into a process group of its own, makes that group the
 * foreground, and only then lets it exec through the go pipe. The leader sends the program's pid
 * and later its wait status up the status pipe, then stays until the hold pipe closes. read_some
 * is the one reader: wait_for, wait_end and read_for loop over it, and it records each chunk with
 * the time it arrived. The destructor ends the program's group, releases the leader and reaps it.
 */
#include "support/terminal.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace brenvik::test {

namespace {

// Goes on after partial writes and retries on EINTR; any other error, or a write of zero bytes,
// ends it quietly with the rest unwritten.
void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

Terminal::Terminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const Options& options) {
    // Everything the two forked processes need is made here: after fork only plain system calls.
    std::vector<std::string> argv_store = {program.string()};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    // A variable's name is the text before its first '='. Names in `env` or `unset_env` are
    // dropped here, and `env` is appended after, so an override replaces the inherited value and
    // never appears twice.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        if (options.env.contains(name) ||
            std::find(options.unset_env.begin(), options.unset_env.end(), name) != options.unset_env.end())
            continue;
        env_store.emplace_back(entry);
    }
    for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = options.cwd.string();
    const std::string exe = program.string();

    // O_NOCTTY keeps the test process from taking this terminal as its own; O_CLOEXEC keeps the
    // master out of the programs the test starts.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string slave_name = ::ptsname(master_);
    int status_pipe[2], hold_pipe[2], go_pipe[2];
    // Every pipe end is O_CLOEXEC, so the program, which inherits the leader's descriptors, drops
    // them at exec and does not hold the status pipe's write end itself.
    if (::pipe2(status_pipe, O_CLOEXEC) != 0 || ::pipe2(hold_pipe, O_CLOEXEC) != 0 || ::pipe2(go_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipes");

    leader_ = ::fork();
    if (leader_ < 0) throw std::runtime_error("fork failed");
    if (leader_ == 0) {
        // The session leader, like the user's shell. It keeps only its own ends of the pipes: the
        // hold pipe's end is its signal to go.
        ::close(hold_pipe[1]);
        ::close(status_pipe[0]);
        ::setsid();
        // After setsid the leader has no controlling terminal, and TIOCSCTTY makes this one it.
        // Exit codes 120 and 121 end the leader before it sends a pid, which makes the constructor
        // throw.
        const int tty = ::open(slave_name.c_str(), O_RDWR);
        if (tty < 0) ::_exit(120);
        ::ioctl(tty, TIOCSCTTY, 0);
        const pid_t job = ::fork();
        if (job < 0) ::_exit(121);
        // The program waits on the go pipe so that it runs only after tcsetpgrp has put its group
        // in the foreground; until then it would be a background group reading or writing the
        // terminal. The read also returns, with end of file, if the leader dies.
        if (job == 0) {
            ::setpgid(0, 0);
            ::close(go_pipe[1]);
            char go;
            while (::read(go_pipe[0], &go, 1) < 0 && errno == EINTR) {
            }
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(tty, 2);
            // The terminal descriptor is closed only when it is not already one of 0, 1 or 2.
            if (tty > 2) ::close(tty);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(122);
            ::execve(exe.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(go_pipe[0]);
        ::setpgid(job, job);
        // The job in the foreground, as a shell puts a command there before it runs.
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(tty, job);
        ::write(go_pipe[1], "g", 1);
        ::write(status_pipe[1], &job, sizeof job);
        // Only the program itself is waited for; processes it started are not. Its raw status
        // follows the pid on the status pipe.
        int raw = 0;
        while (::waitpid(job, &raw, 0) < 0 && errno == EINTR) {
        }
        ::write(status_pipe[1], &raw, sizeof raw);
        // Stay until the test lets go, keeping the terminal and the session as they are.
        char held;
        // read returns 0 only when every write end is closed, which happens when the destructor
        // closes hold_fd_.
        while (::read(hold_pipe[0], &held, 1) != 0) {
        }
        ::_exit(0);
    }
    ::close(status_pipe[1]);
    ::close(hold_pipe[0]);
    ::close(go_pipe[0]);
    ::close(go_pipe[1]);
    status_fd_ = status_pipe[0];
    hold_fd_ = hold_pipe[1];
    pid_t job = -1;
    // The first bytes on the status pipe are the program's pid; a short read means the leader
    // exited before forking or opening the terminal.
    if (::read(status_fd_, &job, sizeof job) != static_cast<ssize_t>(sizeof job))
        throw std::runtime_error("the terminal's program did not start");
    pid_ = job;
}

Terminal::~Terminal() {
    // A negative pid signals the whole process group, whose id is the program's pid.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
    if (hold_fd_ >= 0) ::close(hold_fd_);
    // Closing the hold pipe above lets the leader leave its read loop and exit, and it is reaped
    // here.
    if (leader_ > 0) {
        int raw = 0;
        while (::waitpid(leader_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    // The leader's end hung up the terminal; what the program's group left is ended above.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
    if (status_fd_ >= 0) ::close(status_fd_);
    if (master_ >= 0) ::close(master_);
}

void Terminal::type(std::string_view keys) { write_all(master_, keys.data(), keys.size()); }

bool Terminal::read_some(std::chrono::milliseconds wait) {
    // Once the status is known, its descriptor becomes -1, which poll ignores, so the status is
    // read only once. A timeout or a poll error counts as nothing yet and returns true.
    pollfd fds[2] = {{master_, POLLIN, 0}, {status_ ? -1 : status_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (n <= 0) return true;
    // A single read of up to 64 KiB per call. Each chunk is recorded with the offset of its first
    // byte in shown_. EIO means false only once the status is known.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        const ssize_t got = ::read(master_, buf, sizeof buf);
        if (got > 0) {
            arrivals_.emplace_back(shown_.size(), Clock::now());
            shown_.append(buf, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EIO && status_) {
            return false;  // no writer left on the terminal
        }
    }
    if (!status_ && (fds[1].revents & (POLLIN | POLLHUP))) {
        int raw = 0;
        if (::read(status_fd_, &raw, sizeof raw) == static_cast<ssize_t>(sizeof raw)) status_ = raw;
    }
    return true;
}

// The search starts at min(from, shown size): with 4 bytes shown and from 10, it starts at 4.
// Reads come in 20 ms slices, so the guard can run over by about one slice. The wait also ends
// with false once the terminal has no writer and the text is still absent.
bool Terminal::wait_for(std::string_view text, std::chrono::milliseconds guard, std::size_t from) {
    const auto deadline = Clock::now() + guard;
    while (shown_.find(text, std::min(from, shown_.size())) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        if (!read_some(std::chrono::milliseconds(20)) && shown_.find(text, from) == std::string::npos) return false;
    }
    return true;
}

// The status comes through its own pipe, and output still in the terminal can arrive after it, so
// 100 ms more are read once it is known.
std::optional<int> Terminal::wait_end(std::chrono::milliseconds guard) {
    const auto deadline = Clock::now() + guard;
    while (!status_ && Clock::now() < deadline) read_some(std::chrono::milliseconds(20));
    // What it wrote just before its end.
    if (status_) read_for(std::chrono::milliseconds(100));
    return status_;
}

// After the last writer is gone, poll on the master returns at once, so a 10 ms sleep keeps this
// loop from spinning.
void Terminal::read_for(std::chrono::milliseconds how_long) {
    const auto deadline = Clock::now() + how_long;
    while (Clock::now() < deadline)
        if (!read_some(std::chrono::milliseconds(10))) ::usleep(10000);
}

// arrivals_ grows by increasing start offset, and the last chunk starting at or before `offset` is
// the one that holds it. With chunks at 0 and 50, offset 49 gives the first time and offset 50 the
// second. Before any read, the result is the clock's epoch.
Terminal::Clock::time_point Terminal::arrival(std::size_t offset) const {
    Clock::time_point at{};
    for (const auto& [start, when] : arrivals_) {
        if (start > offset) break;
        at = when;
    }
    return at;
}

// Only the numeric /proc entries are processes, and the test's own is skipped. An entry that has
// vanished or cannot be read gives an empty command line.
std::vector<std::string> processes_mentioning(const std::string& text) {
    std::vector<std::string> found;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(text) == std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        // The state is the character after ") " in stat. rfind is used because the command name in
        // parentheses may itself contain ')'.
        const auto paren = stat.rfind(')');
        const std::string state = paren == std::string::npos || paren + 2 >= stat.size() ? "?" : stat.substr(paren + 2, 1);
        // A zombie has ended; only its parent has not looked yet.
        if (state == "Z") continue;
        found.push_back(pid + " " + state + " " + cmdline);
    }
    return found;
}

}  // namespace brenvik::test
#endif
