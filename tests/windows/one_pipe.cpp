// Test program: a Windows parent that gives its child one pipe as both standard output and error,
// through two handles of that pipe (as a program that duplicates its handles does), and copies
// what arrives to its own standard output. Usage: one_pipe PROGRAM ARGS...; exits with the child's code.
#include <windows.h>

#include <string>

int main() {
    std::wstring line = GetCommandLineW();
    // The child's command line: ours without our own name (which the test writes without quotes).
    const auto space = line.find(L' ');
    if (space == std::wstring::npos) return 2;
    line = line.substr(space + 1);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr, second = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return 2;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    DuplicateHandle(GetCurrentProcess(), write_end, GetCurrentProcess(), &second, 0, TRUE, DUPLICATE_SAME_ACCESS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
    si.hStdOutput = write_end;
    si.hStdError = second;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 2;
    CloseHandle(write_end);
    CloseHandle(second);
    char buffer[65536];
    DWORD got = 0, wrote = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
        for (DWORD done = 0; done < got; done += wrote)
            if (!WriteFile(out, buffer + done, got - done, &wrote, nullptr)) return 2;
    DWORD code = 2;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
