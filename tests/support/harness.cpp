/*
 * Runs the brenvik executable or any other program as a child in its own process group. Both
 * output pipes are read on threads, standard input is fed and closed, and a watchdog ends the
 * whole group at the timeout. It also has small file helpers, a check for terminal control bytes,
 * and a scope with a file-size limit.
 */
#include "support/harness.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/text.hpp"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace brenvik::test {

#ifndef BRENVIK_EXE
// Empty when the build does not define it.
#define BRENVIK_EXE ""
#endif
#ifndef BRENVIK_TEST_SUPPORT
#define BRENVIK_TEST_SUPPORT ""
#endif

fs::path support_dir() {
    // The environment variable wins over the path built in.
    if (const char* env = std::getenv("BRENVIK_TEST_SUPPORT")) return env;
    return BRENVIK_TEST_SUPPORT;
}

Sandbox::Sandbox() {
    fs::create_directories(bin());
    fs::create_directories(work());
    std::error_code ec;
    // A hard link is tried first; when it fails, as across file systems, the executable is copied,
    // and copy_file throws if that fails too.
    fs::create_hard_link(BRENVIK_EXE, exe(), ec);
    if (ec) fs::copy_file(BRENVIK_EXE, exe());
}

void Sandbox::write_user_profiles(const std::string& text) const { write_text(bin() / "devices.toml", text); }

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
    RunOptions o = options;
    // Relative paths then resolve in the sandbox's work folder.
    if (o.cwd.empty()) o.cwd = work();
    return run_program(exe(), args, o);
}

RunResult run_program(const fs::path& program, const std::vector<std::string>& args, const RunOptions& options) {
    ProcessSpec spec;
    spec.program = program.string();
    spec.args = args;
    spec.cwd = options.cwd;
    for (const auto& [k, v] : options.env) spec.env.emplace_back(k, v);
    // Unsetting: an empty override is not the same as unset, so children that must not see a
    // variable get it through env -u.
    if (!options.unset_env.empty()) {
        // unset_env {"HOME"} with program /x and args {"a"} runs: env -u HOME /x a.
        std::vector<std::string> wrapped;
        for (const auto& name : options.unset_env) {
            wrapped.push_back("-u");
            wrapped.push_back(name);
        }
        wrapped.push_back(spec.program);
        wrapped.insert(wrapped.end(), spec.args.begin(), spec.args.end());
        spec.program = "env";
        spec.args = wrapped;
    }
    // In a process group of its own, so that the end below reaches what the program started.
    auto child = Child::spawn(spec, {.own_process_group = true});
    if (!child) throw std::runtime_error("cannot start " + program.string() + ": " + child.error());
    std::string out, err;
    // Both pipes are drained at the same time, so a child that fills one pipe does not block while
    // the other is read.
    std::thread reader_out([&] {
        char buf[65536];
        long n;
        while ((n = child->read_stdout(buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    });
    std::thread reader_err([&] {
        char buf[65536];
        long n;
        while ((n = child->read_stderr(buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
    });
    if (options.stdin_text) child->write_stdin(*options.stdin_text);
    // Closing stdin gives the child end of input even when no text was given.
    child->close_stdin();
    // The watchdog starts only after this returns, so time spent here does not count toward the
    // timeout.
    if (options.while_running) options.while_running(*child);
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
        // Polls every 20 ms; once `done` is set, the thread returns within one poll.
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) (void)child->kill_tree();
    });
    ExitStatus st = child->wait();
    done = true;
    watchdog.join();
#ifndef _WIN32
    // A program it started and left running would hold the output pipes open for ever. (Under
    // Wine the stage's end stops every process of the run.)
    (void)child->kill_tree();
#endif
    // The readers are joined only after the group is gone, since the pipes reach end of file only
    // when every holder has closed them.
    reader_out.join();
    reader_err.join();
    RunResult r;
    // A run ended by a signal, including the watchdog's kill, gives -1.
    r.exit_code = st.exited ? st.code : -1;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
}

std::string terminal_controls(const std::string& text) {
    std::string found;
    // The lossy decode differs from the input only when the input held bytes that are not UTF-8;
    // offsets below count in the decoded text.
    const std::string valid = brenvik::decode_utf8_lossy(text);
    if (valid != text) found += "bytes that are not UTF-8; ";
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        // A C1 control is 0xC2 followed by 0x80 to 0x9F in UTF-8; after 0xC2 a valid byte is at
        // least 0x80, so only the upper bound is checked.
        const bool c1 = c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F || c1)
            found += fmt::format("0x{:02x} at {}; ", c1 ? static_cast<unsigned char>(valid[i + 1]) : c, i);
    }
    return found;
}

void write_text(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Binary mode writes the bytes as they are, and trunc replaces any earlier content.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // The stream state after the write also catches a failed open.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

#ifndef _WIN32
void with_file_size_limit(std::size_t bytes, const std::function<void()>& body) {
    struct rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
    body();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
}
#endif

}  // namespace brenvik::test
