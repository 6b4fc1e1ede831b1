#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/deferred_stop.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace brenvik {
namespace {

const char* signal_name(int sig) {
    switch (sig) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGKILL: return "SIGKILL";
        case SIGUSR1: return "SIGUSR1";
        case SIGSEGV: return "SIGSEGV";
        case SIGUSR2: return "SIGUSR2";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        case SIGCHLD: return "SIGCHLD";
        case SIGCONT: return "SIGCONT";
        case SIGSTOP: return "SIGSTOP";
        case SIGTSTP: return "SIGTSTP";
        case SIGTTIN: return "SIGTTIN";
        case SIGTTOU: return "SIGTTOU";
        case SIGURG: return "SIGURG";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGWINCH: return "SIGWINCH";
        case SIGIO: return "SIGIO";
        case SIGSYS: return "SIGSYS";
        default: return nullptr;
    }
}

ExitStatus from_wait_status(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.exited = true;
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.exited = false;
        s.signal = WTERMSIG(raw);
        s.core_dumped = WCOREDUMP(raw);
    }
    return s;
}

std::string os_error(int err) { return std::strerror(err); }

// Signal dispositions that this program inherited and must not keep or pass on blindly, settled
// once before the first child starts.
struct InheritedSignals {
    bool pipe_ignored = false;  // we were started to outlive our reader: our children are too
};

const InheritedSignals& inherited_signals() {
    static const InheritedSignals signals = [] {
        InheritedSignals s;
        struct sigaction current{};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0) s.pipe_ignored = current.sa_handler == SIG_IGN;
        // An ignored SIGCHLD makes the kernel reap children by itself, and waiting for one then
        // fails: a failed tool would pass for a successful one.
        ::signal(SIGCHLD, SIG_DFL);
        return s;
    }();
    return signals;
}

// The environment for a child: ours, with the requested variables added or replaced.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [k, v] : spec.env)
            if (k == name) overridden = true;
        if (!overridden) env.emplace_back(entry);
    }
    for (const auto& [k, v] : spec.env) env.push_back(k + "=" + v);
    return env;
}

struct Pipe {
    int read = -1, write = -1;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_both() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
        read = write = -1;
    }
};

// A bare program name is looked up on the PATH the child will have, so that a step which puts a
// folder first on its PATH runs the program from there.
std::string program_for(const ProcessSpec& spec) {
    if (spec.program.find('/') != std::string::npos) return spec.program;
    const std::string* path = nullptr;
    for (const auto& [k, v] : spec.env)
        if (k == "PATH") path = &v;
    if (!path) return spec.program;
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        const std::string_view dir = colon == 0 || rest.empty() ? std::string_view(".") : rest.substr(0, colon);
        std::string candidate;
        candidate.reserve(dir.size() + 1 + spec.program.size());
        candidate.append(dir).append("/").append(spec.program);
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return spec.program;
}

// posix_spawn reports a failed exec through its return value (glibc uses a private pipe).
std::expected<pid_t, std::string> spawn_raw(const ProcessSpec& spec, int in_fd, int out_fd, int err_fd,
                                            bool own_group, bool outlive_reader = false) {
    const bool pass_pipe_ignored = inherited_signals().pipe_ignored || outlive_reader;
    // Ignored dispositions survive exec; it is the only way to hand one to a child. Our own writes
    // to pipes already cope with EPIPE.
    if (outlive_reader) ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv_store;
    argv_store.push_back(spec.program);
    argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = child_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::string cwd = spec.cwd.string();
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    if (!pass_pipe_ignored) sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    if (spec.own_session) {
        // A new session is a new process group too, and has no controlling terminal.
        flags |= POSIX_SPAWN_SETSID;
    } else if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const std::string program = program_for(spec);
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    return pid;
}

ExitStatus wait_failure(int err) {
    ExitStatus s;
    s.wait_error = fmt::format("không chờ được tiến trình con kết thúc: {}", os_error(err));
    return s;
}

ExitStatus wait_pid(pid_t pid) {
    int raw = 0;
    for (;;) {
        if (waitpid(pid, &raw, 0) >= 0) return from_wait_status(raw);
        if (errno != EINTR) return wait_failure(errno);
    }
}

}  // namespace

std::string ExitStatus::text() const {
    if (!wait_error.empty()) return wait_error;
    if (exited) return fmt::format("exit status: {}", code);
    std::string out = fmt::format("signal: {}", signal);
    if (const char* name = signal_name(signal)) out += fmt::format(" ({})", name);
    if (core_dumped) out += " (core dumped)";
    return out;
}

std::optional<std::string> env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

namespace {

using Clock = std::chrono::steady_clock;

// Once a deferred stop is asked for, how long the child has to end by itself (the console's Ctrl-C
// reached it as it reached us) before it is ended.
constexpr std::chrono::milliseconds kStopGrace{3000};
// How often the child's end is looked at while its pipes stay open, and while it runs on after
// closing them: a program it started may hold them open for good.
constexpr std::chrono::milliseconds kEndCheck{50};
constexpr std::chrono::milliseconds kEndCheckClosed{5};

// Reads what one polled pipe has ready and hands it on; at its end, or on a failed read, closes it.
// True when bytes came.
template <std::size_t N, class Sink>
bool read_ready(pollfd& f, char (&buf)[N], int& open_count, Sink&& sink) {
    if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) return false;
    const ssize_t got = ::read(f.fd, buf, N);
    if (got > 0) {
        sink(std::string_view(buf, static_cast<std::size_t>(got)));
        return true;
    }
    if (got == 0 || errno != EINTR) {
        ::close(f.fd);
        f.fd = -1;
        --open_count;
    }
    return false;
}

// After the child's end: what its pipe holds at this moment, and no more, since a program it
// started may go on writing into it. Then the pipe is closed.
template <std::size_t N, class Sink>
void read_what_is_there(pollfd& f, char (&buf)[N], Sink&& sink) {
    if (f.fd < 0) return;
    int left = 0;
    if (::ioctl(f.fd, FIONREAD, &left) != 0) left = 0;
    while (left > 0) {
        const ssize_t got = ::read(f.fd, buf, std::min(N, static_cast<std::size_t>(left)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        sink(std::string_view(buf, static_cast<std::size_t>(got)));
        left -= static_cast<int>(got);
    }
    ::close(f.fd);
    f.fd = -1;
}

// A child whose standard output and error come on two pipes, ready to poll.
struct PipedChild {
    pid_t pid;
    pollfd fds[2];
};

// Starts the child on two new output pipes, or one for both (`one_pipe`: the second is then
// closed); its standard input is ours (`share_stdin`) or empty.
std::expected<PipedChild, std::string> spawn_piped(const ProcessSpec& spec, bool share_stdin, bool one_pipe = false) {
    Pipe out, err;
    if (!out.open() || (!one_pipe && !err.open())) {
        int e = errno;
        out.close_both();
        err.close_both();
        return std::unexpected(os_error(e));
    }
    int devnull = share_stdin ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto pid = spawn_raw(spec, devnull, out.write, one_pipe ? out.write : err.write, false);
    if (devnull >= 0) ::close(devnull);
    ::close(out.write);
    if (err.write >= 0) ::close(err.write);
    out.write = err.write = -1;
    if (!pid) {
        out.close_both();
        err.close_both();
        return std::unexpected(pid.error());
    }
    return PipedChild{*pid, {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
}

void close_all(pollfd (&fds)[2]) {
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
}

std::chrono::milliseconds until(Clock::time_point when, Clock::time_point now) {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(when - now));
}

// Hands on what the child prints (pipe 0 or 1) until it has ended, then what its pipes hold at
// that moment; returns how it ended. A program it started that keeps a pipe open (a server, a
// watcher) never holds the run: the child's end is looked at after every read and at least every
// kEndCheck. With a watch: its quiet calls, and its deferred stop (the child gets kStopGrace to end
// once a stop is asked for, then is ended).
template <class Sink>
ExitStatus read_until_end(pid_t pid, pollfd (&fds)[2], Sink&& sink, const OutputWatch* watch = nullptr) {
    int open_count = (fds[0].fd >= 0 ? 1 : 0) + (fds[1].fd >= 0 ? 1 : 0);
    const bool watch_quiet = watch && watch->on_quiet;
    std::chrono::milliseconds quiet = watch ? watch->quiet : kEndCheck;
    Clock::time_point quiet_since = Clock::now();
    std::optional<Clock::time_point> stop_by;
    bool ended = false;  // killed by us
    char buf[65536];
    for (;;) {
        const auto before = Clock::now();
        std::chrono::milliseconds wait = open_count > 0 ? kEndCheck : kEndCheckClosed;
        if (watch_quiet && !ended && !stop_by) wait = std::min(wait, until(quiet_since + quiet, before));
        if (stop_by && !ended) wait = std::min(wait, until(*stop_by, before));
        const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
        if (n < 0 && errno != EINTR) {
            close_all(fds);
            return wait_pid(pid);
        }
        bool got = false;
        if (n > 0)
            for (int i = 0; i < 2; ++i)
                got = read_ready(fds[i], buf, open_count, [&](std::string_view bytes) { sink(i, bytes); }) || got;
        const auto now = Clock::now();
        if (got) quiet_since = now;

        int raw = 0;
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            // The last read: what it wrote before its end is in the pipes now.
            for (int i = 0; i < 2; ++i)
                read_what_is_there(fds[i], buf, [&](std::string_view bytes) { sink(i, bytes); });
            return from_wait_status(raw);
        }
        if (r < 0 && errno != EINTR) {
            const int e = errno;
            close_all(fds);
            return wait_failure(e);
        }

        if (watch && watch->stop && watch->stop->asked() && !stop_by) stop_by = now + kStopGrace;
        if (ended) continue;
        if (stop_by ? now >= *stop_by : false) {
            ::kill(pid, SIGKILL);
            ended = true;
        } else if (watch_quiet && !stop_by && now - quiet_since >= quiet) {
            if (auto next = watch->on_quiet()) {
                quiet = *next;
            } else {
                ::kill(pid, SIGKILL);
                ended = true;
            }
            quiet_since = Clock::now();
        }
    }
}

}  // namespace

std::expected<CapturedOutput, std::string> run_captured(const ProcessSpec& spec) {
    auto child = spawn_piped(spec, false);
    if (!child) return std::unexpected(child.error());
    std::string raw[2];
    CapturedOutput result;
    result.status = read_until_end(child->pid, child->fds, [&](int i, std::string_view bytes) { raw[i].append(bytes); });
    result.out = decode_utf8_lossy(raw[0]);
    result.err = decode_utf8_lossy(raw[1]);
    return result;
}

std::expected<ExitStatus, std::string> run_inherited(const ProcessSpec& spec, DeferredStop* stop) {
    std::fflush(stdout);
    std::fflush(stderr);
    auto pid = spawn_raw(spec, -1, -1, -1, false);
    if (!pid) return std::unexpected(pid.error());
    if (stop) stop->pass_term_to(*pid);
    auto status = wait_pid(*pid);
    if (stop) stop->pass_term_to(0);
    return status;
}

std::expected<ExitStatus, std::string> run_watched(const ProcessSpec& spec, const OutputWatch& watch) {
    std::fflush(stdout);
    std::fflush(stderr);
    auto child = spawn_piped(spec, watch.share_stdin, watch.one_pipe);
    if (!child) return std::unexpected(child.error());
    if (watch.stop) watch.stop->pass_term_to(child->pid);
    auto status = read_until_end(
        child->pid, child->fds,
        [&](int i, std::string_view bytes) {
            if (watch.output) watch.output(watch.one_pipe ? 0 : i + 1, bytes);
        },
        &watch);
    if (watch.stop) watch.stop->pass_term_to(0);
    return status;
}

std::expected<Child, std::string> Child::spawn(const ProcessSpec& spec, const Options& options) {
    Pipe in, out, err;
    auto fail = [&](int e) {
        in.close_both();
        out.close_both();
        err.close_both();
        return std::unexpected(os_error(e));
    };
    if ((options.pipe_stdin && !in.open()) || (options.pipe_stdout && !out.open()) ||
        (options.pipe_stderr && !err.open()))
        return fail(errno);
    auto pid = spawn_raw(spec, in.read, out.write, err.write, options.own_process_group, options.outlive_reader);
    for (int* fd : {&in.read, &out.write, &err.write}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (!pid) {
        in.close_both();
        out.close_both();
        err.close_both();
        return std::unexpected(pid.error());
    }
    Child c;
    c.pid_ = *pid;
    c.stdin_fd_ = in.write;
    c.stdout_fd_ = out.read;
    c.stderr_fd_ = err.read;
    c.group_ = options.own_process_group;
    return c;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_all();
        pid_ = std::exchange(o.pid_, -1);
        stdin_fd_ = std::exchange(o.stdin_fd_, -1);
        stdout_fd_ = std::exchange(o.stdout_fd_, -1);
        stderr_fd_ = std::exchange(o.stderr_fd_, -1);
        group_ = o.group_;
        status_ = std::exchange(o.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() { close_all(); }

void Child::close_all() {
    for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

static long read_fd(int fd, std::span<char> buffer) {
    if (fd < 0) return 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PipeReader::~PipeReader() {
    if (fd_ >= 0) ::close(fd_);
}

long PipeReader::read(std::span<char> buffer) { return read_fd(fd_, buffer); }

PipeReader Child::take_stdout() { return PipeReader(std::exchange(stdout_fd_, -1)); }
PipeReader Child::take_stderr() { return PipeReader(std::exchange(stderr_fd_, -1)); }

long Child::read_stdout(std::span<char> buffer) { return read_fd(stdout_fd_, buffer); }
long Child::read_stderr(std::span<char> buffer) { return read_fd(stderr_fd_, buffer); }

bool Child::write_stdin(std::string_view bytes) {
    if (stdin_fd_ < 0) return false;
    // A child that has closed its input (or ended) makes the write raise SIGPIPE, which would end
    // this whole program. Block it on this thread for the write and take back the one raised.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    bool ok = true;
    while (!bytes.empty()) {
        ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
                const timespec no_wait{0, 0};
                while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
                }
            }
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void Child::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_) return status_;
    if (pid_ < 0) return std::nullopt;
    int raw = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
    if (r == static_cast<pid_t>(pid_)) status_ = from_wait_status(raw);
    else if (r < 0 && errno != EINTR) status_ = wait_failure(errno);
    return status_;
}

ExitStatus Child::wait() {
    if (!status_) status_ = wait_pid(static_cast<pid_t>(pid_));
    return *status_;
}

std::expected<void, std::string> Child::kill_tree() {
    if (status_ && !group_) return {};
    pid_t target = group_ ? -static_cast<pid_t>(pid_) : static_cast<pid_t>(pid_);
    if (::kill(target, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace brenvik
