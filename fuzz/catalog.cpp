// The server's device catalogue (catalog.json).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/catalog.hpp"

// Passes the raw bytes, not NUL-terminated, to the catalogue parser; only crashes or sanitizer
// reports matter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)brenvik::parse_catalog_json(std::string_view(reinterpret_cast<const char*>(data), size));
    // libFuzzer reserves nonzero returns.
    return 0;
}
