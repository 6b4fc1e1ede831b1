/*
 * Turns bytes into lowercase hex, two characters per byte, high half first; byte 0xA5 gives "a5".
 */
#include "platform/sha256.hpp"

namespace brenvik {

std::string hex_digest(std::span<const std::uint8_t> bytes) {
    static const char* hex = "0123456789abcdef";
    std::string s(2 * bytes.size(), '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        s[2 * i] = hex[bytes[i] >> 4];
        s[2 * i + 1] = hex[bytes[i] & 15];
    }
    return s;
}

}  // namespace brenvik
