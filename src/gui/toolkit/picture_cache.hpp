#pragma once
// The window's pictures by address, kept within a memory budget. A picture is decoded, reduced to
// at most twice the largest size the window draws a picture at, and uploaded when it is first
// drawn; when the pictures held pass the budget, those drawn longest ago are released (and load
// again when they are drawn again). Web pictures and local files are loaded and decoded by a few
// workers; a request whose picture was not drawn in the last frame is dropped before it is loaded.
// Only the program's own pictures are decoded on the window thread.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/worker_pool.hpp"

namespace brenvik::gui {

// The largest size the window draws a picture at is 68 x 90 points (the connected device); a
// picture is kept at no more than twice that.
inline constexpr int kMaxShownPictureWidth = 2 * 68;
inline constexpr int kMaxShownPictureHeight = 2 * 90;

// The program's own pictures ("bytes://") are decoded on the window thread, outside the decoders'
// shared budget: the largest is the 512 x 512 logo (about 1 MiB of pixels), the device photographs
// are 160 x 212. A picture with a longer side is not drawn.
inline constexpr int kMaxEmbeddedPictureSide = 512;

// How the cache turns pixels into something drawable, and gives it back.
struct PictureUploader {
    std::function<Picture(const DecodedImage&)> upload;
    std::function<void(const Picture&)> release;
};

class PictureCache {
public:
    PictureCache(PictureUploader uploader, WebFetcher fetch_web, UiHandle ui, std::size_t budget_bytes,
                 std::shared_ptr<WorkerPool> pool);
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // The picture at the address as drawn in frame `frame` (frames count up): nothing while it
    // loads or when it cannot be loaded. Window thread.
    std::optional<Picture> get(const std::string& address, int frame);
    // Keeps an already decoded picture under its address for good (never released for the budget).
    void preload(const std::string& address, const DecodedImage& image);
    // Releases everything.
    void clear();

    // What the pictures held take, as width x height x 4 bytes.
    std::size_t bytes_held() const { return bytes_held_; }

private:
    enum class State { Loading, Ready, Failed };
    struct Entry {
        State state = State::Loading;
        Picture picture;
        int last_drawn = 0;
        bool pinned = false;
    };
    struct Fetched {
        std::string address;
        std::optional<DecodedImage> image;  // nothing: failed
        bool dropped = false;               // not fetched: no longer drawn
    };
    // Shared with the fetch jobs.
    struct Mailbox {
        std::mutex mutex;
        std::vector<Fetched> done;
        // address -> the last frame known to have drawn it: the marks are set once a frame, so the
        // frame being drawn counts only for the requests it made.
        std::map<std::string, int, std::less<>> wanted;
        int frame = 0;
    };

    Entry load_embedded(const std::string& address);
    Entry ready(const std::optional<DecodedImage>& image, int frame);
    // Once a frame, at its first picture: takes in what the fetch jobs finished, and marks the
    // web pictures the last frame drew while they loaded as still wanted. The jobs' mailbox is
    // locked once a frame, not for every picture drawn.
    void next_frame(int frame);
    void keep_within_budget(int frame);

    PictureUploader uploader_;
    WebFetcher fetch_web_;
    UiHandle ui_;
    std::size_t budget_;
    std::shared_ptr<WorkerPool> pool_;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    std::map<std::string, Entry, std::less<>> entries_;
    int frame_ = 0;                                  // the frame drawn now
    std::vector<std::string> drawn_while_loading_;  // this frame's web pictures still on their way
    std::size_t bytes_held_ = 0;
};

}  // namespace brenvik::gui
