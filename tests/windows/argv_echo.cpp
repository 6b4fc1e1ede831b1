// Test program: prints each argument it received (from the wide command line, as UTF-8) on a
// line of its own, framed by "[" and "]", so a test sees exactly what reached a child.
// ARGV_ECHO_HOLD, ARGV_ECHO_SLEEP_MS and ARGV_ECHO_EXIT make it hold a file, wait, and exit with a code.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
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
