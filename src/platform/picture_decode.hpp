#pragma once
// Decoding of picture bytes into RGBA pixels. Pictures come from the build server and from
// profile files, so only PNG and JPEG are read, each by a decoder made for untrusted input
// (libpng, libjpeg-turbo); any other bytes are refused.
#include <expected>
#include <string>
#include <string_view>

namespace brenvik {

// Decoded RGBA pixels, 8 bits per channel, rows top to bottom without padding.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::string rgba;  // width * height * 4 bytes
};

// Longest side of a picture that is decoded: a larger one would take hundreds of megabytes and
// pass the usual texture limits.
inline constexpr int kMaxPictureSide = 8192;

// Decodes PNG or JPEG bytes. A picture with a side longer than `max_side` is refused before its
// pixels are allocated ("picture too large"); other errors are the decoder's own text.
std::expected<DecodedImage, std::string> decode_image(std::string_view bytes, int max_side = kMaxPictureSide);

}  // namespace brenvik
