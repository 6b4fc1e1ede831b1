// Test stand-in for taskkill.exe, whose Wine version refuses /T: accepts "/T /F /PID N" and ends
// process N with all its descendants, children first. Named through XNU_TASKKILL; when
// TASKKILL_MARKER names a file, creates it, so a test can tell that the stand-in ran.
#include <windows.h>
#include <tlhelp32.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <vector>

namespace {

void end_tree(DWORD pid, const std::multimap<DWORD, DWORD>& children) {
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) end_tree(it->second, children);
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

}  // namespace

int main() {
    if (const wchar_t* marker = _wgetenv(L"TASKKILL_MARKER")) {
        if (FILE* f = _wfopen(marker, L"w")) std::fclose(f);
    }
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    DWORD pid = 0;
    bool tree = false, force = false;
    for (int i = 1; i < argc; ++i) {
        if (_wcsicmp(argv[i], L"/T") == 0) tree = true;
        else if (_wcsicmp(argv[i], L"/F") == 0) force = true;
        else if (_wcsicmp(argv[i], L"/PID") == 0 && i + 1 < argc) pid = std::wcstoul(argv[++i], nullptr, 10);
    }
    if (!tree || !force || pid == 0) {
        std::fprintf(stderr, "taskkill: expected /T /F /PID N\n");
        return 1;
    }
    std::multimap<DWORD, DWORD> children;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ProcessID != e.th32ParentProcessID) children.emplace(e.th32ParentProcessID, e.th32ProcessID);
    CloseHandle(snap);
    end_tree(pid, children);
    std::printf("SUCCESS: ended the tree of process %lu.\n", static_cast<unsigned long>(pid));
    return 0;
}
