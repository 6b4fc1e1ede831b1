#include "platform/picture_decode.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <png.h>
#include <stb_image_resize.h>
#include <turbojpeg.h>

#include "platform/files.hpp"

namespace brenvik {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegStart = "\xFF\xD8\xFF";
// Row buffers and the decoders' own tables, beside the pixels.
constexpr std::size_t kDecoderOverhead = std::size_t{1} << 20;

std::unexpected<std::string> too_large() { return std::unexpected(std::string("picture too large")); }

// The decode's share of the budget, waited for. A decode that needs more than the whole budget,
// even reduced as it is read, gets the whole of it: it waits until it can run alone.
std::optional<MemoryBudget::Reservation> reserve_decode(MemoryBudget* budget, std::size_t bytes) {
    if (!budget) return std::nullopt;
    return budget->reserve(bytes);
}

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

// Walks the chunks before libpng sees them: libpng allocates (and clears) a chunk's declared length
// before it finds that the bytes are not there.
std::expected<void, std::string> check_png_chunks(std::string_view bytes) {
    std::size_t at = kPngSignature.size();
    while (bytes.size() - at >= 8) {
        const std::uint64_t length = big_endian_32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length + 12 > bytes.size() - at) return std::unexpected(std::string("PNG chunk runs past the picture"));
        at += static_cast<std::size_t>(length) + 12;
        if (type == "IEND") break;
    }
    return {};
}

struct PngSource {
    std::string_view bytes;
    std::size_t at = 0;
};

void read_png_bytes(png_structp png, png_bytep out, std::size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->bytes.size() - source->at < length) png_error(png, "read beyond end of data");
    std::memcpy(out, source->bytes.data() + source->at, length);
    source->at += length;
}

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

// libpng reports errors by jumping back to the setjmp of its caller: the functions that call it
// hold no C++ objects of their own, so the jump skips no destructor.
bool png_read_header(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// Sets the reader up to give 8-bit RGBA rows; the number of passes to read (7 for an interlaced
// picture read whole, otherwise 1).
int png_prepare_rgba(png_structp png, png_infop info, bool whole_passes) {
    if (setjmp(png_jmpbuf(png))) return 0;
    const int colour_type = png_get_color_type(png, info);
    // 16-bit samples are reduced as each row comes in: an 8192 x 8192 picture never holds more than
    // its 8-bit pixels. Samples without a colour tag are taken as sRGB (libpng's default would take
    // 16-bit ones as linear light, which shows them too light); a gAMA or sRGB chunk is honoured.
    png_set_scale_16(png);
    png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_expand(png);
    if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const int passes = whole_passes ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    return passes;
}

// Reads `rows` rows of each pass into `pixels`, `stride` bytes apart.
bool png_read_rows(png_structp png, unsigned char* pixels, std::size_t rows, std::size_t stride, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t y = 0; y < rows; ++y) png_read_row(png, pixels + y * stride, nullptr);
    return true;
}

// An interlaced picture shown much smaller than it is (Adam7 sends its pixels in seven passes, so no
// band of rows is complete before the last one) is reduced as it is read: every pixel of every pass
// is added into the cell of factor x factor pixels it falls in, and that grid, a few times the shown
// size, is then resampled as a whole picture would be. Memory follows the shown size, not the
// picture's.
struct PassGrid {
    unsigned width = 0, height = 0;  // the picture's
    unsigned factor = 1;
    unsigned columns = 0, rows = 0;  // cells
    // Per cell: alpha, and red, green and blue in linear light weighted by alpha.
    float* sums = nullptr;
    const unsigned* cell_of_x = nullptr;
    const float* linear = nullptr;  // sRGB sample -> linear light
};

// The reduction factor for the grid: an even number of pixels a side (1-pixel patterns then average
// out whole in every cell), leaving the grid at least twice the fitted size. 1: read whole instead.
unsigned pass_grid_factor(unsigned width, unsigned height, PictureBox fitted) {
    const double ratio =
        std::min(static_cast<double>(width) / fitted.width, static_cast<double>(height) / fitted.height);
    const auto factor = 2 * static_cast<unsigned>(ratio / 4);
    // Below 4 a cell's four sums would take more than the 4 bytes of the pixels they stand for.
    return factor >= 4 ? factor : 1;
}

void add_pass_row(const PassGrid& grid, const unsigned char* row, int pass, unsigned pass_row, unsigned pass_columns) {
    const unsigned y = PNG_ROW_FROM_PASS_ROW(pass_row, pass);
    float* cells = grid.sums + std::size_t{y / grid.factor} * grid.columns * 4;
    for (unsigned i = 0; i < pass_columns; ++i) {
        const unsigned char* p = row + std::size_t{i} * 4;
        const unsigned a = p[3];
        if (a == 0) continue;
        float* cell = cells + std::size_t{grid.cell_of_x[PNG_COL_FROM_PASS_COL(i, pass)]} * 4;
        const float weight = static_cast<float>(a);
        cell[0] += weight;
        cell[1] += weight * grid.linear[p[0]];
        cell[2] += weight * grid.linear[p[1]];
        cell[3] += weight * grid.linear[p[2]];
    }
}

// Reads every row of every pass into the grid through `row` (a whole row of the picture: libpng
// writes its full width even for the shorter rows of a pass).
bool png_read_passes_into(png_structp png, const PassGrid& grid, unsigned char* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < 7; ++pass) {
        const unsigned columns = PNG_PASS_COLS(grid.width, pass);
        const unsigned rows = PNG_PASS_ROWS(grid.height, pass);
        // libpng skips the passes that hold no pixel of a small picture.
        if (columns == 0 || rows == 0) continue;
        for (unsigned r = 0; r < rows; ++r) {
            png_read_row(png, row, nullptr);
            add_pass_row(grid, row, pass, r, columns);
        }
    }
    return true;
}

unsigned char to_srgb_byte(float linear) {
    const float v = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<unsigned char>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
}

// The grid's cells as a picture: each cell the average of its pixels, alpha-weighted in linear light
// (as the resampling of a whole picture weighs them).
DecodedImage grid_picture(const PassGrid& grid) {
    DecodedImage out{static_cast<int>(grid.columns), static_cast<int>(grid.rows),
                     std::string(pixel_bytes(grid.columns, grid.rows), '\0')};
    auto* px = reinterpret_cast<unsigned char*>(out.rgba.data());
    for (unsigned cy = 0; cy < grid.rows; ++cy) {
        const unsigned tall = std::min(grid.factor, grid.height - cy * grid.factor);
        for (unsigned cx = 0; cx < grid.columns; ++cx) {
            const unsigned wide = std::min(grid.factor, grid.width - cx * grid.factor);
            const float* cell = grid.sums + (std::size_t{cy} * grid.columns + cx) * 4;
            unsigned char* p = px + (std::size_t{cy} * grid.columns + cx) * 4;
            p[3] = static_cast<unsigned char>(std::lround(cell[0] / static_cast<float>(wide * tall)));
            if (cell[0] > 0)
                for (int c = 0; c < 3; ++c) p[c] = to_srgb_byte(cell[c + 1] / cell[0]);
        }
    }
    return out;
}

const float* srgb_to_linear_table() {
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float v = static_cast<float>(i) / 255.0f;
            t[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table.data();
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// An interlaced picture read pass by pass into a grid of cells `factor` pixels a side, then fitted
// to the box; `error` holds libpng's text when it fails.
std::expected<DecodedImage, std::string> decode_png_into_grid(png_structp png, png_infop info, unsigned factor,
                                                              PictureBox box, MemoryBudget* budget,
                                                              const std::string& error) {
    PassGrid grid;
    grid.width = png_get_image_width(png, info);
    grid.height = png_get_image_height(png, info);
    grid.factor = factor;
    grid.columns = (grid.width + factor - 1) / factor;
    grid.rows = (grid.height + factor - 1) / factor;
    const std::size_t cells = std::size_t{grid.columns} * grid.rows;
    // The sums, the grid's pixels and their resampling, a cell index per column, and libpng's rows.
    const auto reservation = reserve_decode(budget, cells * (16 + 4 + 4) + std::size_t{grid.width} * 28 +
                                                        kDecoderOverhead);
    if (png_prepare_rgba(png, info, false) == 0) return std::unexpected(error);
    if (png_get_rowbytes(png, info) != std::size_t{grid.width} * 4)
        return std::unexpected(std::string("unsupported PNG layout"));
    std::vector<float> sums(cells * 4, 0.0f);
    std::vector<unsigned> cell_of_x(grid.width);
    for (unsigned x = 0; x < grid.width; ++x) cell_of_x[x] = x / factor;
    std::string row(std::size_t{grid.width} * 4, '\0');
    grid.sums = sums.data();
    grid.cell_of_x = cell_of_x.data();
    grid.linear = srgb_to_linear_table();
    if (!png_read_passes_into(png, grid, reinterpret_cast<unsigned char*>(row.data()))) return std::unexpected(error);
    return fit_picture(grid_picture(grid), box.width, box.height);
}

std::expected<DecodedImage, std::string> decode_png(std::string_view bytes, int max_side, PictureBox box,
                                                    MemoryBudget* budget) {
    if (auto chunks = check_png_chunks(bytes); !chunks) return std::unexpected(chunks.error());
    std::string error;
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_failed, png_warned);
    if (!reader.png) return std::unexpected(std::string("out of memory"));
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return std::unexpected(std::string("out of memory"));
    PngSource source{bytes, 0};
    png_set_read_fn(reader.png, &source, read_png_bytes);
    // Only the chunks that change the pixels are read: text, suggested palettes, colour profiles,
    // EXIF, animation frames and unknown chunks are skipped unread, so metadata of any size costs
    // nothing (libpng would otherwise read text, suggested palettes and EXIF whole, and a palette
    // at more than twice its size: bench/pictures measures it).
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kColourChunks[] = {'g', 'A', 'M', 'A', '\0', 's', 'R', 'G', 'B', '\0'};
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kColourChunks, 2);
    if (!png_read_header(reader.png, reader.info)) return std::unexpected(error);
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    if (width > static_cast<unsigned>(max_side) || height > static_cast<unsigned>(max_side)) return too_large();

    const PictureBox fitted = fitted_size(static_cast<int>(width), static_cast<int>(height), box);
    const bool interlaced = png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE;
    if (interlaced) {
        if (const unsigned factor = pass_grid_factor(width, height, fitted); factor > 1)
            return decode_png_into_grid(reader.png, reader.info, factor, box, budget, error);
    }
    // The pixels, and libpng's rows: the current and previous raw row (up to 8 bytes a pixel) and
    // the transformed one.
    const auto reservation =
        reserve_decode(budget, pixel_bytes(width, height) + std::size_t{width} * 32 + kDecoderOverhead);
    const int passes = png_prepare_rgba(reader.png, reader.info, true);
    if (passes == 0) return std::unexpected(error);
    if (png_get_rowbytes(reader.png, reader.info) != std::size_t{width} * 4)
        return std::unexpected(std::string("unsupported PNG layout"));

    DecodedImage out{static_cast<int>(width), static_cast<int>(height), std::string(pixel_bytes(width, height), '\0')};
    if (!png_read_rows(reader.png, reinterpret_cast<unsigned char*>(out.rgba.data()), height, std::size_t{width} * 4,
                       passes))
        return std::unexpected(error);
    return fit_picture(std::move(out), box.width, box.height);
}

// Whether libjpeg keeps every coefficient of the picture until its last scan: so it does for a
// progressive picture, and for a sequential one whose first scan does not carry every component.
// A baseline picture is decoded a row of blocks at a time. Unreadable markers count as the costly case.
bool jpeg_keeps_coefficients(std::string_view bytes) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    std::size_t at = 2;  // after the start marker
    int components = 0;
    while (at + 4 <= bytes.size()) {
        if (byte(at) != 0xFF) return true;
        const unsigned char marker = byte(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t{byte(at + 2)} << 8 | byte(at + 3);
        if (length < 2 || at + 2 + length > bytes.size()) return true;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // SOF2, SOF6, SOF10 and SOF14 are the progressive frames.
            if ((marker & 0x03) == 0x02) return true;
            if (length < 8) return true;
            components = byte(at + 9);
        } else if (marker == 0xDA) {  // start of scan
            return components == 0 || length < 3 || byte(at + 4) < components;
        }
        at += 2 + length;
    }
    return true;
}

std::expected<DecodedImage, std::string> decode_jpeg(std::string_view bytes, int max_side, PictureBox box,
                                                     MemoryBudget* budget) {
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
    const std::size_t components =
        colorspace == TJCS_GRAY ? 1 : (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) ? 4 : 3;
    // Kept coefficients: every 8 x 8 block's 64 coefficients of 2 bytes for each component, whatever
    // the scale. Otherwise the decoder holds a few rows of blocks (up to 16 rows for each component).
    const std::size_t blocks = std::size_t(width + 7) / 8 * (std::size_t(height + 7) / 8);
    const std::size_t working = jpeg_keeps_coefficients(bytes) ? blocks * 128 * components
                                                               : std::size_t(width) * components * 16 * 2;
    const auto reservation = reserve_decode(budget, working + pixel_bytes(out_width, out_height) + kDecoderOverhead);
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

std::expected<DecodedImage, std::string> decode_image(std::string_view bytes, int max_side, PictureBox box,
                                                      MemoryBudget* budget) {
    if (bytes.starts_with(kPngSignature)) return decode_png(bytes, max_side, box, budget);
    if (bytes.starts_with(kJpegStart)) return decode_jpeg(bytes, max_side, box, budget);
    return std::unexpected(std::string("not a PNG or JPEG picture"));
}

std::expected<std::string, std::string> read_picture_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > max_bytes) return too_large();
    auto bytes = read_file(path);
    if (bytes && bytes->size() > max_bytes) return too_large();  // grew while it was read
    return bytes;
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
