// Test program: prints each argument it received (from the wide command line, as UTF-8) on a
// line of its own, framed by "[" and "]", so a test sees exactly what reached a child.
// ARGV_ECHO_HOLD, ARGV_ECHO_SLEEP_MS and ARGV_ECHO_EXIT make it hold a file, wait, and exit with a code.
// ARGV_ECHO_LINES=N prints N numbered lines of 1000 bytes, alternately on standard output and
// error, each passed on at once; ARGV_ECHO_BACKGROUND=N leaves a copy of itself running that
// prints N lines 20 ms apart on the same streams.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Starts this program again with the same streams and does not wait for it.
void leave_running(const char* lines) {
    SetEnvironmentVariableW(L"ARGV_ECHO_BACKGROUND", nullptr);
    SetEnvironmentVariableA("ARGV_ECHO_TRICKLE", lines);
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe, nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (const char* n = std::getenv("ARGV_ECHO_TRICKLE")) {
        for (unsigned long i = 0, count = std::strtoul(n, nullptr, 10); i < count; ++i) {
            std::printf("background %lu\n", i);
            std::fflush(stdout);
            Sleep(20);
        }
        return 0;
    }
    if (const char* n = std::getenv("ARGV_ECHO_LINES")) {
        for (unsigned long i = 0, count = std::strtoul(n, nullptr, 10); i < count; ++i) {
            std::string line = std::to_string(i);
            line.resize(999, static_cast<char>('a' + i % 26));
            line += '\n';
            FILE* stream = i % 2 == 0 ? stdout : stderr;
            std::fwrite(line.data(), 1, line.size(), stream);
            std::fflush(stream);
        }
    }
    if (const char* n = std::getenv("ARGV_ECHO_BACKGROUND")) leave_running(n);
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, args[i], -1, text.data(), n, nullptr, nullptr);
        std::printf("[%s]\n", text.c_str());
    }
    // Holds a file open the way a viewer or an antivirus scan does: others may read it, not
    // replace or delete it.
    if (const wchar_t* held = _wgetenv(L"ARGV_ECHO_HOLD"))
        CreateFileW(held, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A long-running process for stop tests: says its id, then waits.
    if (const char* ms = std::getenv("ARGV_ECHO_SLEEP_MS")) {
        std::printf("pid %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(std::strtoul(ms, nullptr, 10)));
    }
    if (const char* code = std::getenv("ARGV_ECHO_EXIT")) return static_cast<int>(std::strtoul(code, nullptr, 0));
    return 0;
}
