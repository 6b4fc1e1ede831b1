// Picture bytes from the server or a profile's `image` file, decoded as the window's picture cache
// decodes them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/picture_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A shorter side limit than the window's keeps each run quick; the check is the same code.
    constexpr int kSide = 1024;
    // Inputs are decoded whole, for the window's largest picture box (reduced, a JPEG at a scale), or
    // for a small box that an interlaced PNG's first pass can cover within the side limit.
    const brenvik::PictureBox box = size % 3 == 1   ? brenvik::PictureBox{136, 180}
                                    : size % 3 == 2 ? brenvik::PictureBox{16, 16}
                                                    : brenvik::PictureBox{};
    auto image = brenvik::decode_image(std::string_view(reinterpret_cast<const char*>(data), size), kSide, box);
    if (!image) return 0;
    const int most_w = box.width ? box.width : kSide, most_h = box.height ? box.height : kSide;
    if (image->width < 1 || image->height < 1 || image->width > most_w || image->height > most_h) __builtin_trap();
    if (image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4) __builtin_trap();
    return 0;
}
