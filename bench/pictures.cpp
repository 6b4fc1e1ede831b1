// Picture memory benchmark (bench/pictures.sh): peak resident memory of the window's picture path
// (the picture cache with its four web workers, the window's picture box and the decoders' shared
// memory budget) fed a hostile catalogue within the picture limits (10 MiB, 8192 pixels a side),
// against a reference run side by side: the same pictures decoded whole, one at a time, outside any
// budget. Each run is a child process of its own, measured by its own peak. First, what one large
// metadata chunk of each kind costs libpng's simplified reader and the decoder.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "gui/toolkit/picture_cache.hpp"
#include "platform/picture_decode.hpp"
#include "picture_fixtures.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::bench;

namespace {

struct Kind {
    const char* what;
    std::string bytes;
};

// libpng's own simplified reader, as the decoder used it before: what a metadata chunk costs when
// libpng is left to handle it.
int read_with_simplified_api(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return 1;
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) ? 0 : 1;
}

// Peak memory of reading a 64 x 64 PNG that carries one metadata chunk of 7 MiB (a picture may
// have 10 MiB; libpng skips chunks over 8,000,000 bytes by itself) before its pixels: by libpng's
// simplified reader and by the decoder, against the same picture without the chunk.
void metadata_costs() {
    constexpr std::size_t kChunk = std::size_t{7} << 20;
    std::string noise(kChunk, '\0');
    std::uint32_t state = 1;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    // Text as XMP and comments hold it: printable (libpng's reader gives up early on a NUL in it).
    std::string letters = noise;
    for (char& c : letters) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    const std::string nul(1, '\0');
    // A compressed text of about 1 MiB that inflates to 1 GiB, deflated piece by piece.
    const std::string bomb = [] {
        z_stream z{};
        deflateInit(&z, 9);
        const std::string piece(1 << 20, 'z');
        std::string out;
        std::vector<unsigned char> buffer(1 << 16);
        for (int i = 0; i <= 1024; ++i) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            z.avail_in = i < 1024 ? static_cast<uInt>(piece.size()) : 0;
            do {
                z.next_out = buffer.data();
                z.avail_out = static_cast<uInt>(buffer.size());
                deflate(&z, i < 1024 ? Z_NO_FLUSH : Z_FINISH);
                out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    }();
    const Kind chunks[] = {
        {"none (reference)", ""},
        {"tEXt", png_chunk("tEXt", "Comment" + nul + letters)},
        {"zTXt (inflates to 1 GiB)", png_chunk("zTXt", "Comment" + nul + nul + bomb)},
        {"iTXt (XMP)", png_chunk("iTXt", "XML:com.adobe.xmp" + nul + nul + nul + nul + nul + letters)},
        {"iTXt (inflates to 1 GiB)", png_chunk("iTXt", "XML:com.adobe.xmp" + nul + '\1' + nul + nul + nul + bomb)},
        {"sPLT", png_chunk("sPLT", "palette" + nul + '\x08' + noise.substr(0, kChunk / 6 * 6))},
        {"eXIf", png_chunk("eXIf", "MM" + noise)},
        {"iCCP", png_chunk("iCCP", "icc" + nul + nul + deflated(noise))},
        {"fdAT", png_chunk("fdAT", big_endian(1) + noise)},
        {"unknown (prVt)", png_chunk("prVt", noise)},
    };
    std::printf("\nMemory added (child process's peak above its start, MB) reading a 64 x 64 PNG with one 7 MiB\n"
                "chunk (the compressed texts: 1 MiB):\n");
    std::printf("  %-26s %14s %10s\n", "chunk", "libpng simple", "decoder");
    for (const auto& chunk : chunks) {
        const std::string png = flat_png(64, 8, false, '\x5a', chunk.bytes);
        const auto simple = measured([&] { return read_with_simplified_api(png); });
        const auto ours = measured([&] { return decode_image(png).has_value() ? 0 : 1; });
        std::printf("  %-26s %14.1f %10.1f\n", chunk.what, simple.added_mb, ours.added_mb);
    }
}

}  // namespace

int main() {
    metadata_costs();
    constexpr int kEach = 4;
    std::printf("Making the catalogue's pictures...\n");
    std::vector<Kind> kinds;
    kinds.push_back({"46-byte PNG whose text chunk says 2 GiB",
                     kPngSignature + png_header(2, 2, 8, 2, false) + big_endian(0x7fffffff) + "tEXthello"});
    kinds.push_back({"progressive 8192 x 8192 JPEG (4:4:4)", progressive_jpeg(kMaxPictureSide)});
    kinds.push_back({"8192 x 8192 RGBA PNG, 16-bit, interlaced", flat_png(kMaxPictureSide, 16, true)});
    kinds.push_back({"8192 x 8192 RGBA PNG, 8-bit", flat_png(kMaxPictureSide, 8, false)});
    std::map<std::string, std::string> served;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::printf("  %d x %s: %zu bytes\n", kEach, kinds[k].what, kinds[k].bytes.size());
        for (int i = 0; i < kEach; ++i)
            served["https://example.org/p" + std::to_string(k) + "_" + std::to_string(i)] = kinds[k].bytes;
    }

    const auto window_path = measured([&] {
        int uploads = 0;
        PictureUploader uploader{[&](const DecodedImage& image) {
                                     ++uploads;
                                     return Picture{nullptr, image.width, image.height};
                                 },
                                 [](const Picture&) {}};
        WebFetcher fetch = [&](const std::string& url) -> std::expected<std::string, std::string> {
            return served.at(url);
        };
        PictureCache cache(uploader, fetch, nullptr, std::size_t{16} << 20, std::make_shared<WorkerPool>(4));
        const int expected = kEach * static_cast<int>(kinds.size() - 1);  // every picture but the refused PNGs
        for (int frame = 1; uploads < expected && frame < 60000; ++frame) {
            for (const auto& [address, bytes] : served) cache.get(address, frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return uploads == expected ? 0 : 1;
    });
    const auto reference = measured([&] {
        for (const auto& kind : kinds) (void)decode_image(kind.bytes, kMaxPictureSide, {}, nullptr);
        return 0;
    });
    std::printf("\nPeak resident memory (child process, MB) and time:\n");
    std::printf("  window's picture path, %zu pictures, 4 workers:  %7.0f MB  %6.1f s\n", served.size(),
                window_path.peak_mb, window_path.seconds);
    std::printf("  reference, one of each decoded whole, one at a time, no budget: %7.0f MB  %6.1f s\n",
                reference.peak_mb, reference.seconds);
    std::printf("  ratio window path / reference: %.2f; target under 1024 MB: %s\n",
                window_path.peak_mb / reference.peak_mb, window_path.peak_mb < 1024 ? "met" : "NOT met");
    return 0;
}
