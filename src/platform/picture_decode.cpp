#include "platform/picture_decode.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <png.h>
#include <stb_image_resize.h>
#include <turbojpeg.h>

namespace brenvik {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegStart = "\xFF\xD8\xFF";
// Row buffers and the decoders' own tables, beside the pixels.
constexpr std::size_t kDecoderOverhead = std::size_t{1} << 20;

std::unexpected<std::string> too_large() { return std::unexpected(std::string("picture too large")); }

std::size_t pixel_bytes(unsigned width, unsigned height) { return std::size_t{width} * height * 4; }

// The size of a width x height picture reduced to fit within the box, proportions kept.
PictureBox fitted_size(int width, int height, PictureBox box) {
    if (box.width <= 0 || box.height <= 0 || (width <= box.width && height <= box.height)) return {width, height};
    const double scale = std::min(static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
    return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, box.width),
            std::clamp(static_cast<int>(std::lround(height * scale)), 1, box.height)};
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

struct PngLayout {
    int bit_depth = 0;
    bool interlaced = false;
};

// Walks the chunks before libpng sees them: libpng allocates (and clears) a chunk's declared length
// before it finds that the bytes are not there.
std::expected<PngLayout, std::string> check_png_chunks(std::string_view bytes) {
    PngLayout layout;
    // IHDR comes first: length, type, width, height, bit depth, colour type, compression, filter, interlace.
    if (bytes.size() >= 33 && bytes.substr(12, 4) == "IHDR") {
        layout.bit_depth = static_cast<unsigned char>(bytes[24]);
        layout.interlaced = bytes[28] != 0;
    }
    std::size_t at = kPngSignature.size();
    while (bytes.size() - at >= 8) {
        const std::uint64_t length = big_endian_32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length + 12 > bytes.size() - at) return std::unexpected(std::string("PNG chunk runs past the picture"));
        // Bit 5 of the first letter marks a chunk that a decoder may skip.
        const bool ancillary = (static_cast<unsigned char>(type[0]) & 0x20) != 0;
        if (ancillary && length > kMaxPngMetadataChunk)
            return std::unexpected(std::string("PNG metadata chunk too large"));
        at += static_cast<std::size_t>(length) + 12;
        if (type == "IEND") break;
    }
    return layout;
}

// The sRGB encoding (libpng's gamma 2.2 for 8-bit output) of a 16-bit linear value.
unsigned char encode_linear(std::uint32_t linear) {
    static const auto table = [] {
        auto t = std::make_unique<std::array<unsigned char, 65536>>();
        for (std::size_t v = 0; v < t->size(); ++v)
            (*t)[v] = static_cast<unsigned char>(std::lround(255.0 * std::pow(v / 65535.0, 1 / 2.2)));
        return t;
    }();
    return (*table)[std::min<std::uint32_t>(linear, 65535)];
}

// libpng 1.6.39 as patched by Debian (both our builds) puts the rows of an interlaced 16-bit picture
// in the wrong places when it reduces them to 8 bits, but reads them right at 16 bits: such a picture
// is read as 16-bit linear light (alpha premultiplied) and encoded here.
bool read_16bit_by_hand(png_image& image, DecodedImage& out) {
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = PNG_FORMAT_FLAG_LINEAR | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0) | (colour ? PNG_FORMAT_FLAG_COLOR : 0);
    const std::size_t channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    const std::size_t pixels = std::size_t{image.width} * image.height;
    // One buffer for both: the 16-bit samples first, the RGBA pixels over them.
    out.rgba.assign(std::max(pixels * 4, pixels * channels * 2), '\0');
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return false;
    const auto convert = [&](std::size_t i) {
        std::array<std::uint16_t, 4> s{};
        std::memcpy(s.data(), out.rgba.data() + i * channels * 2, channels * 2);
        const std::uint32_t a = alpha ? s[channels - 1] : 65535;
        const auto colour_of = [&](std::uint32_t premultiplied) {
            return a == 0 ? 0 : encode_linear((premultiplied * 65535 + a / 2) / a);
        };
        unsigned char* p = reinterpret_cast<unsigned char*>(out.rgba.data()) + i * 4;
        p[0] = colour_of(s[0]);
        p[1] = colour_of(colour ? s[1] : s[0]);
        p[2] = colour_of(colour ? s[2] : s[0]);
        p[3] = static_cast<unsigned char>((a * 255 + 32767) / 65535);
    };
    // A pixel's RGBA bytes cover only samples already converted: from the end when the samples are
    // shorter than 4 bytes (grey), from the start otherwise.
    if (channels * 2 < 4) {
        for (std::size_t i = pixels; i-- > 0;) convert(i);
    } else {
        for (std::size_t i = 0; i < pixels; ++i) convert(i);
    }
    out.rgba.resize(pixels * 4);
    return true;
}

std::expected<DecodedImage, std::string> decode_png(std::string_view bytes, int max_side, PictureBox box) {
    auto layout = check_png_chunks(bytes);
    if (!layout) return std::unexpected(layout.error());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::unexpected(image.message);
    // From here on the reader holds memory until it finishes or is freed.
    if (image.width > static_cast<unsigned>(max_side) || image.height > static_cast<unsigned>(max_side)) {
        png_image_free(&image);
        return too_large();
    }
    const bool by_hand = layout->bit_depth == 16 && layout->interlaced;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    auto reservation = decode_memory_budget().reserve((by_hand ? pixels * 8 : pixels * 4) + image.width * 16 +
                                                      kDecoderOverhead);
    // 16-bit samples without a colour tag are sRGB, as image viewers take them (libpng would take
    // them as linear light, which shows them too light).
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    DecodedImage out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    if (by_hand) {
        if (!read_16bit_by_hand(image, out)) return std::unexpected(image.message);
        return fit_picture(std::move(out), box.width, box.height);
    }
    image.format = PNG_FORMAT_RGBA;
    out.rgba.assign(pixel_bytes(image.width, image.height), '\0');
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::unexpected(image.message);
    return fit_picture(std::move(out), box.width, box.height);
}

std::expected<DecodedImage, std::string> decode_jpeg(std::string_view bytes, int max_side, PictureBox box) {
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
    const auto [out_width, out_height] = jpeg_decode_size(width, height, box);
    // A progressive picture (or one whose colours come in separate scans) keeps every 8 x 8 block's
    // 64 coefficients of 2 bytes for each component until the last scan, whatever the scale.
    const std::size_t components =
        colorspace == TJCS_GRAY ? 1 : (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) ? 4 : 3;
    const std::size_t blocks = std::size_t(width + 7) / 8 * (std::size_t(height + 7) / 8);
    auto reservation = decode_memory_budget().reserve(blocks * 128 * components +
                                                      pixel_bytes(out_width, out_height) + kDecoderOverhead);
    DecodedImage out{out_width, out_height, std::string(pixel_bytes(out_width, out_height), '\0')};
    // A progressive picture may hold any number of scans, each a pass over the whole picture:
    // more than the library's limit is refused rather than spent time on.
    if (tjDecompress2(handle.get(), data, size, reinterpret_cast<unsigned char*>(out.rgba.data()), out_width, 0,
                      out_height, TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
    // A warning (a damaged or cut-off stream) still leaves a whole picture, as browsers show it.
    return fit_picture(std::move(out), box.width, box.height);
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image(std::string_view bytes, int max_side, PictureBox box) {
    if (bytes.starts_with(kPngSignature)) return decode_png(bytes, max_side, box);
    if (bytes.starts_with(kJpegStart)) return decode_jpeg(bytes, max_side, box);
    return std::unexpected(std::string("not a PNG or JPEG picture"));
}

PictureBox jpeg_decode_size(int width, int height, PictureBox box) {
    tjscalingfactor best{1, 1};
    if (box.width > 0 && box.height > 0) {
        const PictureBox fitted = fitted_size(width, height, box);
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom || TJSCALED(width, f) < fitted.width || TJSCALED(height, f) < fitted.height) continue;
            if (f.num * best.denom < best.num * f.denom) best = f;
        }
    }
    return {TJSCALED(width, best), TJSCALED(height, best)};
}

DecodedImage scaled_image(const DecodedImage& image, int w, int h) {
    DecodedImage out{w, h, std::string(static_cast<std::size_t>(w) * h * 4, '\0')};
    stbir_resize_uint8_srgb(reinterpret_cast<const unsigned char*>(image.rgba.data()), image.width, image.height, 0,
                            reinterpret_cast<unsigned char*>(out.rgba.data()), w, h, 0, 4, 3, 0);
    return out;
}

DecodedImage fit_picture(DecodedImage image, int max_w, int max_h) {
    const PictureBox fitted = fitted_size(image.width, image.height, {max_w, max_h});
    if (fitted.width == image.width && fitted.height == image.height) return image;
    return scaled_image(image, fitted.width, fitted.height);
}

MemoryBudget::Reservation MemoryBudget::reserve(std::size_t bytes) {
    bytes = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return total_ - used_ >= bytes; });
    used_ += bytes;
    return Reservation(*this, bytes);
}

std::size_t MemoryBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void MemoryBudget::give_back(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

MemoryBudget& decode_memory_budget() {
    static MemoryBudget budget(kDecodeMemory);
    return budget;
}

}  // namespace brenvik
