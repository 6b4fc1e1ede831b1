// The payload's boot-menu file: read, then written back as this program writes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/menu_document.hpp"
#include "profiles/toml_scan.hpp"

namespace {

// Levels below `node`: a key or an array element each count one, as the nesting check counts them.
std::size_t depth_of(const toml::node& node) {
    std::size_t deepest = 0;
    if (const auto* table = node.as_table())
        for (const auto& [key, value] : *table) deepest = std::max(deepest, 1 + depth_of(value));
    if (const auto* array = node.as_array())
        for (const auto& element : *array) deepest = std::max(deepest, 1 + depth_of(element));
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = brenvik::parse_menu_document(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    // Nothing deeper than the nesting check allows ever reaches the parser.
    if (depth_of(*doc) > brenvik::toml_read::kMaxNesting) __builtin_trap();
    // What the program writes must read back to the same text.
    const std::string written = brenvik::render_menu_document(*doc);
    auto again = brenvik::parse_menu_document(written);
    if (!again || brenvik::render_menu_document(*again) != written) __builtin_trap();
    return 0;
}
