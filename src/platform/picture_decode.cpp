#include "platform/picture_decode.hpp"

#include <climits>
#include <cstddef>
#include <memory>

#include <png.h>
#include <turbojpeg.h>

namespace brenvik {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegStart = "\xFF\xD8\xFF";

std::unexpected<std::string> too_large() { return std::unexpected(std::string("picture too large")); }

std::size_t pixel_bytes(unsigned width, unsigned height) { return std::size_t{width} * height * 4; }

std::expected<DecodedImage, std::string> decode_png(std::string_view bytes, int max_side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::unexpected(image.message);
    // From here on the reader holds memory until it finishes or is freed.
    if (image.width > static_cast<unsigned>(max_side) || image.height > static_cast<unsigned>(max_side)) {
        png_image_free(&image);
        return too_large();
    }
    image.format = PNG_FORMAT_RGBA;
    DecodedImage out{static_cast<int>(image.width), static_cast<int>(image.height),
                     std::string(pixel_bytes(image.width, image.height), '\0')};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::unexpected(image.message);
    return out;
}

std::expected<DecodedImage, std::string> decode_jpeg(std::string_view bytes, int max_side) {
    if (bytes.size() > ULONG_MAX) return too_large();
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
    if (width <= 0 || height <= 0) return std::unexpected(std::string("empty picture"));
    if (width > max_side || height > max_side) return too_large();
    DecodedImage out{width, height, std::string(pixel_bytes(width, height), '\0')};
    // A progressive picture may hold any number of scans, each a pass over the whole picture:
    // more than the library's limit is refused rather than spent time on.
    if (tjDecompress2(handle.get(), data, size, reinterpret_cast<unsigned char*>(out.rgba.data()), width, 0, height,
                      TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
    // A warning (a damaged or cut-off stream) still leaves a whole picture, as browsers show it.
    return out;
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image(std::string_view bytes, int max_side) {
    if (bytes.starts_with(kPngSignature)) return decode_png(bytes, max_side);
    if (bytes.starts_with(kJpegStart)) return decode_jpeg(bytes, max_side);
    return std::unexpected(std::string("not a PNG or JPEG picture"));
}

}  // namespace brenvik
