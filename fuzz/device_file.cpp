// Profile texts: devices.toml beside the executable and standalone boot-menu files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "profiles/device_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = brenvik::parse_device_file(text, "devices.toml");
    // Every failure is framed with the source name.
    if (!file && !file.error().starts_with("devices.toml lỗi: ")) __builtin_trap();
    (void)brenvik::parse_menu_file(text);
    return 0;
}
