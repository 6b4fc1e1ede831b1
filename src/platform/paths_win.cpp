#include "platform/paths.hpp"

#include "platform/windows_text.hpp"

namespace brenvik {

std::expected<std::filesystem::path, std::string> current_exe_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(last_error_text());
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // cut short: long paths reach 32767 characters
    }
}

std::optional<std::filesystem::path> current_exe() {
    auto p = current_exe_path();
    if (!p) return std::nullopt;
    return *p;
}

}  // namespace brenvik
