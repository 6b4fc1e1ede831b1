#pragma once
// Forced into the shared unit-test sources when they are built for Windows: the few POSIX calls
// they use for scratch folders, environment variables and file times, over the Windows API.
#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <direct.h>
#include <io.h>
#include <string>

inline char* mkdtemp(char* templ) {
    if (_mktemp_s(templ, std::strlen(templ) + 1) != 0) return nullptr;
    return CreateDirectoryA(templ, nullptr) ? templ : nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif

// Sets both times to times[1] (the modification time, which is all the tests read).
inline int utimensat(int, const wchar_t* path, const timespec times[2], int) {
    HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const long long ticks = static_cast<long long>(times[1].tv_sec) * 10'000'000LL + 116444736000000000LL +
                            times[1].tv_nsec / 100;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32)};
    const BOOL ok = SetFileTime(h, nullptr, &ft, &ft);
    CloseHandle(h);
    return ok ? 0 : -1;
}
#endif
