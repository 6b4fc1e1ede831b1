#pragma once
// Decoding of picture bytes into RGBA pixels. Pictures come from the build server and from
// profile files, so only PNG and JPEG are read, each by a decoder made for untrusted input
// (libpng, libjpeg-turbo); any other bytes are refused.
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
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

class MemoryBudget;

// The box a picture is shown within, proportions kept; 0 x 0: shown whole.
struct PictureBox {
    int width = 0;
    int height = 0;
};

MemoryBudget& decode_memory_budget();

// Decodes PNG or JPEG bytes. A picture with a side longer than `max_side` is refused before its
// pixels are allocated ("picture too large"); other errors are the decoder's own text. With a box,
// the picture comes out reduced to fit within it (`fit_picture`), and is reduced already while it
// is read where the format allows: a JPEG at the smallest scale its decoder offers that still
// covers the fitted size; an interlaced PNG at least eight times the fitted size has every pixel
// of every pass averaged, as it is read, into cells of a grid a few times the fitted size, which
// is then fitted like a whole picture (memory in proportion to the box, and within a few levels of
// the same picture not interlaced); 16-bit PNG samples are reduced to 8 bits row by row. PNG
// metadata is skipped unread.
// Decodes share `budget`: each waits for what it will need, and holds it until the picture is
// reduced; one that would need more than the whole budget waits until it can run alone.
// Without a budget (pictures carried inside the program, whose size is known) nothing is waited for.
std::expected<DecodedImage, std::string> decode_image(std::string_view bytes, int max_side = kMaxPictureSide,
                                                      PictureBox box = {},
                                                      MemoryBudget* budget = &decode_memory_budget());

// A picture file's bytes; a file longer than `max_bytes` is refused ("picture too large") unread.
std::expected<std::string, std::string> read_picture_file(const std::filesystem::path& path, std::size_t max_bytes);

// The size a width x height JPEG is decoded at for the box: the smallest scale TurboJPEG offers
// (down to 1/8) at which the picture still covers its fitted size; the whole size without a box.
PictureBox jpeg_decode_size(int width, int height, PictureBox box);

// The picture resampled to w x h (alpha-aware), for pictures only ever shown small.
DecodedImage scaled_image(const DecodedImage& image, int w, int h);

// The picture reduced to fit within max_w x max_h, keeping its proportions (unchanged when it
// already fits, or without a box: a side of 0).
DecodedImage fit_picture(DecodedImage image, int max_w, int max_h);

// Memory shared out among work that runs at once: a reservation waits until the memory it asks
// for is free. A reservation larger than the whole budget gets the whole budget (it then runs alone).
class MemoryBudget {
public:
    class Reservation {
    public:
        Reservation(MemoryBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() {
            if (budget_) budget_->give_back(bytes_);
        }

    private:
        MemoryBudget* budget_;
        std::size_t bytes_;
    };

    explicit MemoryBudget(std::size_t total) : total_(total) {}
    Reservation reserve(std::size_t bytes);
    std::size_t in_use() const;
    std::size_t total() const { return total_; }

private:
    void give_back(std::size_t bytes);

    std::size_t total_;
    std::size_t used_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
};

// What all picture decodes together may use at once: with the largest pictures allowed, one decode
// at a time (a progressive 8192 x 8192 JPEG keeps about 400 MB of coefficients), many small ones side by side.
inline constexpr std::size_t kDecodeMemory = std::size_t{512} << 20;

}  // namespace brenvik
