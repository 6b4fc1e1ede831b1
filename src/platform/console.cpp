#include "platform/console.hpp"

#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/windows_text.hpp"
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brenvik {

#ifndef _WIN32
namespace {

// Writes to the original stream; once its reader is gone (only seen when SIGPIPE is ignored, as
// for a window's task whose window has closed) the output is dropped instead of failing every
// later print: the command has to run to its end, not stop at its next line of progress.
template <int Fd>
ssize_t write_or_drop(void*, const char* data, size_t size) {
    static bool reader_gone = false;
    size_t done = 0;
    while (!reader_gone && done < size) {
        ssize_t n = ::write(Fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EPIPE) return done > 0 ? static_cast<ssize_t>(done) : -1;
            reader_gone = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

FILE* dropping_stream(cookie_write_function_t* write) {
    cookie_io_functions_t io{};
    io.write = write;
    return ::fopencookie(nullptr, "w", io);
}

}  // namespace
#endif

#ifdef _WIN32
namespace {
// The console's code pages before ours; 0 when we had no console or left them as they were.
UINT console_output_cp_before = 0;
UINT console_input_cp_before = 0;

void put_code_pages_back() {
    if (console_output_cp_before != 0) SetConsoleOutputCP(console_output_cp_before);
    if (console_input_cp_before != 0) SetConsoleCP(console_input_cp_before);
}

// Ctrl-C and Ctrl-Break end the run as the system's own handling does, with its exit status,
// after the console has its code pages back. Our streams are unbuffered: nothing is left to pass on.
BOOL WINAPI on_console_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    put_code_pages_back();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// A C runtime call handed a stream that is not there (a process started without standard output)
// returns its error instead of ending the program.
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}
}  // namespace
#endif

void write_out(std::FILE* stream, std::string_view bytes) {
    // Elsewhere than Windows the streams drop such writes themselves (see write_or_drop).
    try {
        fmt::print(stream, "{}", bytes);
    } catch (const std::system_error&) {
        std::clearerr(stream);
    }
}

bool output_streams_shared() {
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE || !err || err == INVALID_HANDLE_VALUE) return false;
    if (out == err) return true;
    // Two handles of one pipe (a parent that duplicated its handle, cmd.exe's 2>&1): Windows 10
    // and later can tell. Before, only two handles of the console are known to be one place.
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    static const Compare compare = [] {
        HMODULE base = GetModuleHandleW(L"kernelbase.dll");
        FARPROC found = base ? GetProcAddress(base, "CompareObjectHandles") : nullptr;
        return reinterpret_cast<Compare>(reinterpret_cast<void*>(found));
    }();
    if (compare) return compare(out, err) != FALSE;
    return GetFileType(out) == FILE_TYPE_CHAR && GetFileType(err) == FILE_TYPE_CHAR;
#else
    struct stat out{}, err{};
    return ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
#endif
}

bool error_stream_is_terminal() {
#ifdef _WIN32
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    return err && err != INVALID_HANDLE_VALUE && GetFileType(err) == FILE_TYPE_CHAR;
#else
    return ::isatty(2) == 1;
#endif
}

void make_stdout_line_buffered() {
#ifdef _WIN32
    _set_invalid_parameter_handler(ignore_invalid_parameter);
    // The console outlives us (it is the user's command prompt): its code pages are put back at
    // the end, also when the run is interrupted.
    SetConsoleCtrlHandler(on_console_interrupt, TRUE);
    if (const UINT cp = GetConsoleOutputCP(); cp != 0 && cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        console_output_cp_before = cp;
    if (const UINT cp = GetConsoleCP(); cp != 0 && cp != CP_UTF8 && SetConsoleCP(CP_UTF8))
        console_input_cp_before = cp;
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The Windows C runtime treats _IOLBF as full buffering; unbuffered is the only way there to
    // have every line leave at once (each print is one write).
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::fflush(stdout);
    if (FILE* out = dropping_stream(&write_or_drop<1>)) stdout = out;
    if (FILE* err = dropping_stream(&write_or_drop<2>)) {
        std::setvbuf(err, nullptr, _IONBF, 0);
        stderr = err;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
#endif
}

void finish_console() {
#ifdef _WIN32
    put_code_pages_back();
#else
    std::fflush(nullptr);
#endif
}

std::vector<std::string> program_arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
        LocalFree(wide);
    }
    return args;
#else
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

void release_own_console() {
#ifdef _WIN32
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
#endif
}

}  // namespace brenvik
