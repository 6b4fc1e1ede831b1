#pragma once
// What the picture benchmarks share: PNGs and JPEGs made on the spot (the largest a server may send
// without holding their raw pixels), and peak memory of a piece of work run in a child process.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <turbojpeg.h>

#include "../tests/support/png_bytes.hpp"

namespace brenvik::bench {

using test::big_endian;
using test::deflated;
using test::kPngSignature;
using test::png_chunk;
using test::png_header;

// A side x side RGBA PNG of one shade, deflated row by row so that the raw pixels are never held;
// `before_pixels` is put between the header and the pixels.
inline std::string flat_png(int side, int depth, bool interlaced, char shade = '\x5a',
                            const std::string& before_pixels = "") {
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
        row = '\0' + std::string(columns * pixel, shade);
        for (int y = 0; y < rows; ++y) feed(row, Z_NO_FLUSH);
    }
    feed("", Z_FINISH);
    deflateEnd(&z);
    return kPngSignature + png_header(side, side, depth, 6, interlaced) + before_pixels + png_chunk("IDAT", out) +
           png_chunk("IEND", "");
}

inline std::string progressive_jpeg(int side) {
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

struct Measured {
    double peak_mb = 0;   // the child's peak resident memory, what it shares with its parent included
    double added_mb = 0;  // the peak above what the child had when it started
    double seconds = 0;
};

// A figure of /proc/self/status in KiB ("VmHWM", "VmRSS").
inline long status_kib(const char* field) {
    long value = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, field, length) == 0 && line[length] == ':') value = std::atol(line + length + 1);
        std::fclose(status);
    }
    return value;
}

// Runs `body` in a child process and measures it. A forked child starts with its parent's peak,
// so the child sets its peak back to what it holds before the work.
template <typename Body>
Measured measured(Body body) {
    auto* kib = static_cast<long*>(
        mmap(nullptr, 2 * sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Memory the parent freed stays resident in the heap, where the work could reuse it unseen:
        // large blocks are mapped afresh instead.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        kib[0] = status_kib("VmRSS");
        const int status = body();
        kib[1] = status_kib("VmHWM");
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (run failed: status %d)\n", status);
    Measured m{kib[1] / 1024.0, (kib[1] - kib[0]) / 1024.0, seconds};
    munmap(kib, 2 * sizeof(long));
    return m;
}

}  // namespace brenvik::bench
