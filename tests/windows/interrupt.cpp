// Test program: Ctrl-C in a console. Gives itself a console with code pages 437 (when it has none),
// starts PROGRAM ARGS... in it, presses Ctrl-C after INTERRUPT_AFTER_MS (default 3000), and prints
// on the standard output it was given "exit CODE cp OUTPUT INPUT": the child's exit code in
// hexadecimal and the console's code pages once the child has ended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Ours stays running; a handler, not SetConsoleCtrlHandler(nullptr), so the child does not inherit it.
BOOL WINAPI keep_running(DWORD) { return TRUE; }
}  // namespace

int main() {
    const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    std::wstring line = GetCommandLineW();
    const auto space = line.find(L' ');
    if (space == std::wstring::npos) return 2;
    line = line.substr(space + 1);
    if (!GetConsoleWindow()) AllocConsole();
    SetConsoleOutputCP(437);
    SetConsoleCP(437);
    SetConsoleCtrlHandler(keep_running, TRUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
    const char* after = std::getenv("INTERRUPT_AFTER_MS");
    const DWORD wait = after ? std::strtoul(after, nullptr, 10) : 3000;
    if (WaitForSingleObject(pi.hProcess, wait) == WAIT_TIMEOUT) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    char text[96];
    const int n = std::snprintf(text, sizeof text, "exit 0x%08lx cp %u %u\n", static_cast<unsigned long>(code),
                                GetConsoleOutputCP(), GetConsoleCP());
    DWORD wrote = 0;
    WriteFile(report, text, static_cast<DWORD>(n), &wrote, nullptr);
    return 0;
}
