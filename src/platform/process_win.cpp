#include "platform/process.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "platform/deferred_stop.hpp"
#include "platform/text.hpp"
#include "platform/threads.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

// The quoting rule of CommandLineToArgvW: backslashes are literal unless they precede a quote;
// 2n backslashes + quote give n backslashes and end/start quoting, 2n+1 give n and a literal quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Ours, with the requested variables added or replaced (names compare without case, as Windows
// does), as a Unicode environment block.
std::wstring child_environment(const ProcessSpec& spec) {
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
            std::wstring_view entry(e);
            // Entries such as "=C:=C:\dir" keep per-drive folders; their name starts after the '='.
            const auto eq = entry.find(L'=', 1);
            const std::wstring_view name = entry.substr(0, eq);
            bool overridden = false;
            for (const auto& [k, v] : spec.env)
                if (same_name(to_wide(k), name)) overridden = true;
            if (!overridden) block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : spec.env) block.append(to_wide(k + "=" + v)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

bool has_folder_part(const std::string& program) { return program.find_first_of("/\\:") != std::string::npos; }

// A bare name is looked up on PATH alone (the PATH the child will have, so that a step that puts
// a folder first on its PATH runs the program from there): never in our own folder or the
// current one, where the system's search would look first.
std::expected<std::wstring, std::string> program_file(const ProcessSpec& spec) {
    if (has_folder_part(spec.program)) return to_wide(spec.program);
    std::optional<std::string> path = env_var("PATH");
    for (const auto& [k, v] : spec.env)
        if (same_name(to_wide(k), L"PATH")) path = v;
    const std::wstring name = to_wide(spec.program);
    const bool has_extension = spec.program.find('.') != std::string::npos;
    const std::wstring list = to_wide(path.value_or(""));
    std::wstring_view rest = list;
    while (!rest.empty()) {
        const auto semi = rest.find(L';');
        std::wstring dir(rest.substr(0, semi));
        rest = semi == std::wstring_view::npos ? std::wstring_view() : rest.substr(semi + 1);
        // A PATH entry may be written in quotes, which are not part of the folder's name.
        std::erase(dir, L'"');
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        std::wstring candidate = dir + name + (has_extension ? L"" : L".exe");
        const DWORD attrs = GetFileAttributesW(candidate.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    return std::unexpected(windows_error_text(ERROR_FILE_NOT_FOUND));
}

std::wstring system_folder_file(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    std::wstring path = n > 0 && n < MAX_PATH ? std::wstring(folder, n) : std::wstring(L"C:\\Windows\\System32");
    return path + L"\\" + name;
}

// Windows starts a .bat or .cmd file through cmd.exe, which reads the command line by rules of
// its own: "&", "|", "<", ">", "^" and "(" are plain text inside quotes, but "%" expands a
// variable wherever it stands, and a quote inside an argument cannot be written so that the batch
// file gets it back. Names ending in dots or spaces are the same file for Windows.
bool is_batch_file(std::wstring_view file) {
    while (!file.empty() && (file.back() == L'.' || file.back() == L' ')) file.remove_suffix(1);
    if (file.size() < 4) return false;
    const std::wstring_view ext = file.substr(file.size() - 4);
    return same_name(ext, L".bat") || same_name(ext, L".cmd");
}

// The text that cmd.exe would read differently, or nothing when `text` passes through unchanged
// inside quotes.
std::optional<std::string_view> unsafe_for_cmd(std::string_view text) {
    for (std::string_view bad : {"%", "\"", "\n", "\r"})
        if (text.find(bad) != std::string_view::npos) return bad == "\n" || bad == "\r" ? "xuống dòng" : bad;
    return std::nullopt;
}

// The system's cmd.exe running the batch file with every argument in quotes, each of which the
// batch file reads back unchanged as %~1, %~2, ...; nothing for an argument that cannot be passed
// that way: the batch file is then not started at all.
std::expected<std::pair<std::wstring, std::wstring>, std::string> batch_command(const ProcessSpec& spec,
                                                                               const std::wstring& file) {
    std::wstring inner = L"\"" + file + L"\"";
    std::vector<std::string> texts{to_utf8(file)};
    texts.insert(texts.end(), spec.args.begin(), spec.args.end());
    for (std::string text : texts) {
        if (auto bad = unsafe_for_cmd(text)) {
            std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
            return std::unexpected(fmt::format(
                "không chạy tệp lệnh {}: cmd.exe không chuyển nguyên vẹn được tham số \"{}\" (có {})", spec.program,
                text, *bad));
        }
    }
    for (const auto& a : spec.args) inner += L" \"" + to_wide(a) + L"\"";
    const std::wstring cmd = system_folder_file(L"cmd.exe");
    // /d: no AutoRun commands; /e:on /v:off: the usual extensions, and "!" as plain text; /s /c:
    // everything between the first and the last quote is the command.
    return std::pair{cmd, L"\"" + cmd + L"\" /d /e:on /v:off /s /c \"" + inner + L"\""};
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
    HANDLE release() { return std::exchange(h, nullptr); }
};

// An inheritable copy of one of our standard handles for a child that shares them; the null
// device when we have none (a window started without a console).
HANDLE inheritable_std(DWORD which) {
    HANDLE ours = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (ours && ours != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return copy;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       0, nullptr);
}

// A pipe whose child end (`child_reads` picks which) is inheritable and ours is not.
bool make_pipe(bool child_reads, Handle& ours, Handle& theirs) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return false;
    ours.h = child_reads ? w : r;
    theirs.h = child_reads ? r : w;
    return SetHandleInformation(theirs.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

struct Started {
    HANDLE process;
    DWORD pid;
    bool in_job = false;
};

// Starts the child with exactly these three handles inherited, nothing else of ours. Given a job,
// the child is put in it before it runs, so that everything it starts belongs to the job as well.
std::expected<Started, std::string> spawn_raw(const ProcessSpec& spec, HANDLE in, HANDLE out, HANDLE err,
                                              HANDLE job = nullptr) {
    auto application = program_file(spec);
    if (!application) return std::unexpected(application.error());
    std::wstring line = windows_command_line(spec.program, spec.args);
    if (is_batch_file(*application)) {
        auto batch = batch_command(spec, *application);
        if (!batch) return std::unexpected(batch.error());
        std::tie(*application, line) = std::move(*batch);
    }
    std::wstring env = child_environment(spec);
    const std::wstring cwd = spec.cwd.empty() ? std::wstring() : spec.cwd.wstring();

    std::vector<HANDLE> inherit;
    for (HANDLE h : {in, out, err})
        if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attr_store(size, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_store.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return std::unexpected(last_error_text());
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(), inherit.size() * sizeof(HANDLE),
                                   nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attrs);
        return std::unexpected(last_error_text());
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attrs;
    // Without a console of our own (the window), a console child would open a window of its own.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!GetConsoleWindow()) flags |= CREATE_NO_WINDOW;
    if (job) flags |= CREATE_SUSPENDED;
    // A new process group does not get the console's Ctrl-C.
    if (spec.own_session) flags |= CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, TRUE,
                                   flags, env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) return std::unexpected(windows_error_text(error));
    // Before Windows 8 a process that is in a job already (ours, when whoever started us made one)
    // cannot join another: the child then runs outside it.
    const bool in_job = job && AssignProcessToJobObject(job, pi.hProcess);
    if (job) ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return Started{pi.hProcess, pi.dwProcessId, in_job};
}

ExitStatus wait_process(HANDLE process) {
    ExitStatus s;
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        s.wait_error = fmt::format("không chờ được tiến trình con kết thúc: {}", last_error_text());
    s.code = static_cast<int>(code);
    return s;
}

// Our pipe ends are kept as C runtime descriptors so that the shared Child layout holds them.
int to_fd(HANDLE h) {
    if (!h) return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

HANDLE of_fd(int fd) { return fd < 0 ? nullptr : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

void close_fd(int& fd) {
    if (fd >= 0) _close(fd);
    fd = -1;
}

long read_fd(int fd, std::span<char> buffer) {
    if (fd < 0) return 0;
    DWORD got = 0;
    if (!ReadFile(of_fd(fd), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
}

std::string read_all(HANDLE h) {
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
}

}  // namespace

std::wstring windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line;
    append_quoted(line, to_wide(program));
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, to_wide(a));
    }
    return line;
}

std::string ExitStatus::text() const {
    if (!wait_error.empty()) return wait_error;
    return windows_exit_code_text(static_cast<std::uint32_t>(code));
}

std::optional<std::string> env_var(const std::string& name) {
    const std::wstring wname = to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return to_utf8(value);
        }
        value.resize(n);
    }
}

std::expected<CapturedOutput, std::string> run_captured(const ProcessSpec& spec) {
    Handle out_ours, out_theirs, err_ours, err_theirs;
    if (!make_pipe(false, out_ours, out_theirs) || !make_pipe(false, err_ours, err_theirs))
        return std::unexpected(last_error_text());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    auto started = spawn_raw(spec, null_in.h, out_theirs.h, err_theirs.h);
    out_theirs.reset();
    err_theirs.reset();
    if (!started) return std::unexpected(started.error());
    Handle process(started->process);
    std::string raw_err;
    std::thread err_reader([&] { raw_err = read_all(err_ours.h); });
    const std::string raw_out = read_all(out_ours.h);
    err_reader.join();
    CapturedOutput result;
    result.status = wait_process(process.h);
    result.out = decode_utf8_lossy(raw_out);
    result.err = decode_utf8_lossy(raw_err);
    return result;
}

std::expected<ExitStatus, std::string> run_inherited(const ProcessSpec& spec, DeferredStop*) {
    std::fflush(stdout);
    std::fflush(stderr);
    Handle in(inheritable_std(STD_INPUT_HANDLE)), out(inheritable_std(STD_OUTPUT_HANDLE)),
        err(inheritable_std(STD_ERROR_HANDLE));
    auto started = spawn_raw(spec, in.h, out.h, err.h);
    if (!started) return std::unexpected(started.error());
    Handle process(started->process);
    return wait_process(process.h);
}

std::expected<ExitStatus, std::string> run_watched(const ProcessSpec& spec, const OutputWatch& watch) {
    std::fflush(stdout);
    std::fflush(stderr);
    Handle out_ours, out_theirs, err_ours, err_theirs;
    if (!make_pipe(false, out_ours, out_theirs) || (!watch.one_pipe && !make_pipe(false, err_ours, err_theirs)))
        return std::unexpected(last_error_text());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle in(watch.share_stdin ? inheritable_std(STD_INPUT_HANDLE)
                                : CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                              OPEN_EXISTING, 0, nullptr));
    // The child and all it starts, to be ended together when its output cannot be read. Closing the
    // job's handle ends nothing: a server the child leaves running (adb's) stays.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    auto started = spawn_raw(spec, in.h, out_theirs.h, watch.one_pipe ? out_theirs.h : err_theirs.h, job.h);
    out_theirs.reset();
    err_theirs.reset();
    if (!started) return std::unexpected(started.error());
    Handle process(started->process);

    // Anonymous pipes cannot be waited on with a time limit: one reader per pipe hands its pieces
    // over to this thread. The readers are detached, so that a program the child started and that
    // keeps a pipe open cannot hold the run.
    struct Inbox {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::pair<int, std::string>> pieces;
        int open = 2;
    };
    auto inbox = std::make_shared<Inbox>();
    std::vector<std::pair<int, HANDLE>> pipes;
    if (watch.one_pipe) pipes = {{0, out_ours.release()}};
    else pipes = {{1, out_ours.release()}, {2, err_ours.release()}};
    inbox->open = static_cast<int>(pipes.size());
    bool readers_started = true;
    for (auto [stream, handle] : pipes) {
        readers_started = readers_started && watch.start_reader([inbox, stream, handle] {
            char buf[65536];
            DWORD got = 0;
            while (ReadFile(handle, buf, sizeof buf, &got, nullptr) && got > 0) {
                std::lock_guard lock(inbox->mutex);
                inbox->pieces.emplace_back(stream, std::string(buf, got));
                inbox->arrived.notify_one();
            }
            CloseHandle(handle);
            std::lock_guard lock(inbox->mutex);
            --inbox->open;
            inbox->arrived.notify_one();
        });
        if (!readers_started) CloseHandle(handle);
    }
    // Unread, the child could fill a pipe and wait for ever: it is ended with everything it started,
    // and the run fails to start.
    if (!readers_started) {
        if (!started->in_job || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        return std::unexpected(thread_refused_text());
    }
    // After the child's end its readers get this long to pass on what it printed last (on a busy
    // machine a thread can wait longer than one quiet moment to run); a silence ends it sooner. A
    // program it started that holds a pipe open, writing or not, holds the run no longer.
    constexpr std::chrono::milliseconds kReadAfterExit{2000};
    // Once a deferred stop is asked for, how long the child has to end by itself (the console's
    // Ctrl-C reached it as it reached us) before it is ended with all it started.
    constexpr std::chrono::milliseconds kStopGrace{3000};
    using Clock = std::chrono::steady_clock;
    auto until = [](Clock::time_point when) {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()));
    };
    bool ended = false;
    std::optional<Clock::time_point> exited_at, stop_by;
    std::chrono::milliseconds quiet = watch.quiet;
    for (;;) {
        std::chrono::milliseconds wait = quiet;
        if (exited_at) wait = until(*exited_at + kReadAfterExit);
        else if (stop_by && !ended) wait = std::min(wait, until(*stop_by));
        std::unique_lock lock(inbox->mutex);
        const bool any = inbox->arrived.wait_for(lock, wait, [&] { return !inbox->pieces.empty() || inbox->open == 0; });
        auto pieces = std::move(inbox->pieces);
        inbox->pieces.clear();
        const bool drained = inbox->open == 0;
        lock.unlock();
        for (auto& [stream, bytes] : pieces)
            if (watch.output) watch.output(stream, bytes);
        if (drained) break;
        const auto now = Clock::now();
        if (!exited_at && WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0) exited_at = now;
        if (exited_at) {
            if (!any || now >= *exited_at + kReadAfterExit) break;
            continue;
        }
        if (watch.stop && watch.stop->asked() && !stop_by) stop_by = now + kStopGrace;
        if (ended) continue;
        if (stop_by) {
            if (now >= *stop_by) {
                if (!started->in_job || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
                ended = true;
            }
            continue;
        }
        if (!pieces.empty() || any || !watch.on_quiet) continue;
        if (auto next = watch.on_quiet()) {
            quiet = *next;
        } else {
            TerminateProcess(process.h, 1);
            ended = true;
            quiet = watch.quiet;
        }
    }
    return wait_process(process.h);
}

std::expected<Child, std::string> Child::spawn(const ProcessSpec& spec, const Options& options) {
    Handle in_ours, in_theirs, out_ours, out_theirs, err_ours, err_theirs;
    if ((options.pipe_stdin && !make_pipe(true, in_ours, in_theirs)) ||
        (options.pipe_stdout && !make_pipe(false, out_ours, out_theirs)) ||
        (options.pipe_stderr && !make_pipe(false, err_ours, err_theirs)))
        return std::unexpected(last_error_text());
    if (!options.pipe_stdin) in_theirs.h = inheritable_std(STD_INPUT_HANDLE);
    if (!options.pipe_stdout) out_theirs.h = inheritable_std(STD_OUTPUT_HANDLE);
    if (!options.pipe_stderr) err_theirs.h = inheritable_std(STD_ERROR_HANDLE);
    auto started = spawn_raw(spec, in_theirs.h, out_theirs.h, err_theirs.h);
    in_theirs.reset();
    out_theirs.reset();
    err_theirs.reset();
    if (!started) return std::unexpected(started.error());
    Child c;
    c.pid_ = static_cast<long>(started->pid);
    c.process_ = started->process;
    c.stdin_fd_ = to_fd(in_ours.release());
    c.stdout_fd_ = to_fd(out_ours.release());
    c.stderr_fd_ = to_fd(err_ours.release());
    c.group_ = options.own_process_group;
    return c;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_all();
        pid_ = std::exchange(o.pid_, -1);
        process_ = std::exchange(o.process_, nullptr);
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
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
    if (process_) CloseHandle(static_cast<HANDLE>(process_));
    process_ = nullptr;
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PipeReader::~PipeReader() { close_fd(fd_); }

long PipeReader::read(std::span<char> buffer) { return read_fd(fd_, buffer); }

PipeReader Child::take_stdout() { return PipeReader(std::exchange(stdout_fd_, -1)); }
PipeReader Child::take_stderr() { return PipeReader(std::exchange(stderr_fd_, -1)); }

long Child::read_stdout(std::span<char> buffer) { return read_fd(stdout_fd_, buffer); }
long Child::read_stderr(std::span<char> buffer) { return read_fd(stderr_fd_, buffer); }

bool Child::write_stdin(std::string_view bytes) {
    if (stdin_fd_ < 0) return false;
    while (!bytes.empty()) {
        DWORD wrote = 0;
        if (!WriteFile(of_fd(stdin_fd_), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) return false;
        bytes.remove_prefix(wrote);
    }
    return true;
}

void Child::close_stdin() { close_fd(stdin_fd_); }

std::optional<ExitStatus> Child::try_wait() {
    if (status_) return status_;
    if (!process_) return std::nullopt;
    if (WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0)
        status_ = wait_process(static_cast<HANDLE>(process_));
    return status_;
}

ExitStatus Child::wait() {
    if (!status_) status_ = wait_process(static_cast<HANDLE>(process_));
    return *status_;
}

// Windows has no process groups: taskkill ends the child's whole tree. It shares our standard
// streams; its outcome is told to the caller, which may ignore it. The system's own taskkill, by
// its full path: one in our folder or the current one is never run (XNU_TASKKILL names another).
std::expected<void, std::string> Child::kill_tree() {
    ProcessSpec spec;
    spec.program = env_var("XNU_TASKKILL").value_or(to_utf8(system_folder_file(L"taskkill.exe")));
    spec.args = {"/T", "/F", "/PID", std::to_string(pid_)};
    auto status = run_inherited(spec);
    if (!status) return std::unexpected(status.error());
    if (!status->success()) return std::unexpected(status->text());
    return {};
}

}  // namespace brenvik
