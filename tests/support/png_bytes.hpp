#pragma once
// PNG files put together chunk by chunk, for tests (and benchmarks) that need pictures a real
// encoder would not write on request: huge metadata, animation frames, declared lengths that lie.
#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brenvik::test {

inline std::string big_endian(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

inline std::string png_chunk(std::string_view type, std::string_view data) {
    std::string typed = std::string(type) + std::string(data);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return big_endian(static_cast<std::uint32_t>(data.size())) + typed + big_endian(static_cast<std::uint32_t>(crc));
}

inline const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

inline std::string png_header(int width, int height, int depth, int colour_type, bool interlaced) {
    return png_chunk("IHDR", big_endian(width) + big_endian(height) +
                                 std::string{char(depth), char(colour_type), 0, 0, char(interlaced ? 1 : 0)});
}

inline std::string deflated(const std::string& raw, int level = 9) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

// An 8-bit RGB PNG whose pixel (x, y) is `rgb(x, y)` (three bytes), its rows unfiltered, in Adam7's
// seven passes when interlaced.
template <typename Rgb>
std::string rgb_png(int width, int height, bool interlaced, Rgb rgb) {
    struct Pass {
        int x0, y0, dx, dy;
    };
    static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
    std::string raw;
    for (const Pass& p : interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole)) {
        if (p.x0 >= width) continue;
        for (int y = p.y0; y < height; y += p.dy) {
            raw += '\0';
            for (int x = p.x0; x < width; x += p.dx) raw += rgb(x, y);
        }
    }
    return kPngSignature + png_header(width, height, 8, 2, interlaced) + png_chunk("IDAT", deflated(raw, 1)) +
           png_chunk("IEND", "");
}

}  // namespace brenvik::test
