// UTF-8 decoding, trimming and case mapping on any bytes, the live-output filter, and the prompt's
// answer unwrapping.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/prompt.hpp"
#include "platform/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string decoded = decode_utf8_lossy(bytes);
    if (!is_valid_utf8(decoded)) __builtin_trap();
    if (is_valid_utf8(bytes) != (decoded == bytes)) __builtin_trap();
    // Trimming gives a piece of its input and is done after one pass.
    const std::string_view t = trim(bytes);
    if (t.data() < bytes.data() || t.data() + t.size() > bytes.data() + bytes.size()) __builtin_trap();
    if (trim(t) != t || trim_end(trim_start(bytes)) != t || trim_start(trim_end(bytes)) != t) __builtin_trap();
    // Case mapping keeps well-formed text well-formed.
    if (!is_valid_utf8(to_lower(decoded)) || !is_valid_utf8(upper_first(decoded))) __builtin_trap();
    (void)to_lower(bytes);
    (void)upper_first(bytes);
    (void)char_count(decoded);
    (void)unwrap_answer(bytes);
    // Live output: the same text wherever the stream is split, well-formed, and no control
    // character but line feed, tab and carriage return.
    auto shown = [&](std::size_t at) {
        ShownTextStream stream;
        std::string out = stream.feed(bytes.substr(0, at));
        out += stream.feed(bytes.substr(at));
        return out + stream.finish();
    };
    const std::string whole = shown(size);
    if (size > 0 && shown(data[0] % (size + 1)) != whole) __builtin_trap();
    std::string plain = whole;
    std::erase_if(plain, [](char c) { return c == '\n' || c == '\t' || c == '\r'; });
    if (!is_valid_utf8(whole) || has_control_character(plain)) __builtin_trap();
    return 0;
}
