// The server's and the engine folder's TOML texts: index.toml, info.toml, config.toml.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/catalog.hpp"
#include "release/toml_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)brenvik::parse_index_toml(text);
    (void)brenvik::parse_config_toml(text);
    (void)brenvik::parse_device_info_toml(text);
    (void)brenvik::parse_device_info(text);
    return 0;
}
