// Server file names and build names as they become local names and request addresses, and the
// one-value small files (".sha256" sidecars, seed.txt, version.txt).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "release/file_names.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto name = local_file_name(bytes)) {
        if (!is_portable_name(*name) || name->starts_with('.') || bytes.find(*name) == std::string_view::npos)
            __builtin_trap();
    }
    if (is_portable_name(bytes) && (has_control_character(bytes) || bytes.find_first_of("/\\:") != bytes.npos))
        __builtin_trap();

    // The address path holds only what needs no encoding, and decodes back to the path.
    const std::string encoded = url_path(bytes);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size()) __builtin_trap();
            decoded += static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
            i += 2;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~' || c == '/') {
            decoded += c;
        } else {
            __builtin_trap();
        }
    }
    if (decoded != bytes) __builtin_trap();

    if (auto value = file_value(bytes)) {
        if (!is_valid_utf8(*value) || trim(*value) != *value || value->data() < bytes.data() ||
            value->data() + value->size() > bytes.data() + bytes.size())
            __builtin_trap();
    } else if (is_valid_utf8(bytes)) {
        __builtin_trap();
    }
    return 0;
}
