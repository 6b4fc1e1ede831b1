#pragma once
// UTF-8 text helpers shared by every module.
#include <string>
#include <string_view>

namespace brenvik {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes child-process output: every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters of the Unicode White_Space class.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of Unicode scalar values (for padding texts to a width in characters).
std::size_t char_count(std::string_view utf8);

}  // namespace brenvik
