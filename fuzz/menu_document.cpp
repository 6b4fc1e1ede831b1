// The payload's boot-menu file: read, then written back as this program writes it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/menu_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = brenvik::parse_menu_document(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    // What the program writes must read back to the same text.
    const std::string written = brenvik::render_menu_document(*doc);
    auto again = brenvik::parse_menu_document(written);
    if (!again || brenvik::render_menu_document(*again) != written) __builtin_trap();
    return 0;
}
