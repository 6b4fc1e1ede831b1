#include "platform/files.hpp"

#include "platform/windows_text.hpp"

namespace brenvik {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::string out;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            std::string e = last_error_text();
            CloseHandle(h);
            return std::unexpected(e);
        }
        if (got == 0) break;
        out.append(buf, got);
    }
    CloseHandle(h);
    return out;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(h, bytes.data(), piece, &wrote, nullptr)) {
            std::string e = last_error_text();
            CloseHandle(h);
            return std::unexpected(e);
        }
        bytes.remove_prefix(wrote);
    }
    if (!CloseHandle(h)) return std::unexpected(last_error_text());
    return {};
}

}  // namespace brenvik
