// Picture memory benchmark (bench/pictures.sh): peak resident memory of the window's picture path
// (the picture cache with its four web workers, the window's picture box and the decoders' shared
// memory budget) fed a hostile catalogue within the picture limits (10 MiB, 8192 pixels a side),
// against a reference run side by side: the same pictures decoded whole, one at a time. Each run is a
// child process of its own, measured by its own peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "gui/toolkit/picture_cache.hpp"
#include "platform/picture_decode.hpp"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

std::string big_endian(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string typed = std::string(type) + std::string(data);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return big_endian(static_cast<std::uint32_t>(data.size())) + typed + big_endian(static_cast<std::uint32_t>(crc));
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

std::string ihdr(int side, int depth, int colour_type, bool interlaced) {
    return png_chunk("IHDR", big_endian(side) + big_endian(side) +
                                 std::string{char(depth), char(colour_type), 0, 0, char(interlaced ? 1 : 0)});
}

// A side x side RGBA PNG of one colour, deflated row by row so that the raw pixels are never held.
std::string flat_png(int side, int depth, bool interlaced) {
    const std::size_t pixel = depth / 2;  // 4 samples of depth bits
    z_stream z{};
    deflateInit(&z, 9);
    std::string out, row;
    std::vector<unsigned char> buffer(1 << 16);
    const auto feed = [&](const std::string& bytes, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    // Adam7's passes over a side that is a multiple of 8: (columns, rows) per pass.
    const int passes[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const int columns = interlaced ? side / passes[p][0] : side, rows = interlaced ? side / passes[p][1] : side;
        row = '\0' + std::string(columns * pixel, '\x5a');
        for (int y = 0; y < rows; ++y) feed(row, Z_NO_FLUSH);
    }
    feed("", Z_FINISH);
    deflateEnd(&z);
    return kSignature + ihdr(side, depth, 6, interlaced) + png_chunk("IDAT", out) + png_chunk("IEND", "");
}

std::string progressive_jpeg(int side) {
    std::string pixels(static_cast<std::size_t>(side) * side * 3, '\x5a');
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder.get(), reinterpret_cast<const unsigned char*>(pixels.data()), side, 0, side, TJPF_RGB, &jpeg,
                &size, TJSAMP_444, 90, TJFLAG_PROGRESSIVE);
    std::string out(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return out;
}

struct Kind {
    const char* what;
    std::string bytes;
};

// Runs `body` in a child process; its peak resident memory in MB, and its wall time in seconds.
template <typename Body>
std::pair<double, double> measured(Body body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (run failed: status %d)\n", status);
    return {usage.ru_maxrss / 1024.0, seconds};
}

}  // namespace

int main() {
    constexpr int kEach = 4;
    std::printf("Making the catalogue's pictures...\n");
    std::vector<Kind> kinds;
    kinds.push_back({"46-byte PNG whose text chunk says 2 GiB",
                     kSignature + ihdr(2, 8, 2, false) + big_endian(0x7fffffff) + "tEXthello"});
    kinds.push_back({"progressive 8192 x 8192 JPEG (4:4:4)", progressive_jpeg(kMaxPictureSide)});
    kinds.push_back({"8192 x 8192 RGBA PNG, 16-bit, interlaced", flat_png(kMaxPictureSide, 16, true)});
    kinds.push_back({"8192 x 8192 RGBA PNG, 8-bit", flat_png(kMaxPictureSide, 8, false)});
    std::map<std::string, std::string> served;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::printf("  %d x %s: %zu bytes\n", kEach, kinds[k].what, kinds[k].bytes.size());
        for (int i = 0; i < kEach; ++i) served["https://example.org/p" + std::to_string(k) + "_" + std::to_string(i)] = kinds[k].bytes;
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
        for (const auto& kind : kinds) (void)decode_image(kind.bytes);
        return 0;
    });
    std::printf("\nPeak resident memory (child process, MB) and time:\n");
    std::printf("  window's picture path, %zu pictures, 4 workers:  %7.0f MB  %6.1f s\n", served.size(),
                window_path.first, window_path.second);
    std::printf("  reference, one of each decoded whole, one at a time: %7.0f MB  %6.1f s\n", reference.first,
                reference.second);
    std::printf("  ratio window path / reference: %.2f; target under 1024 MB: %s\n", window_path.first / reference.first,
                window_path.first < 1024 ? "met" : "NOT met");
    return 0;
}
