#pragma once
// Pictures by address, decoded with stb_image and uploaded as textures on the window thread,
// cached by address for the window's life:
//   "bytes://NAME"  a picture carried inside the program (NAME is its asset path);
//   "file://PATH"   a local file;
//   "http://…", "https://…"  fetched on a worker thread, shown once it has arrived.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/toolkit/imgui_ext.hpp"
#include "gui/toolkit/ui_context.hpp"

namespace brenvik::gui {

struct Picture {
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
};

// Decoded RGBA pixels.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::string rgba;  // width * height * 4 bytes
};

// Longest side of a picture that is decoded: a larger one would take hundreds of megabytes and
// pass the usual texture limits.
inline constexpr int kMaxPictureSide = 8192;

// Decodes PNG or JPEG bytes; the error is the decoder's own text, or "picture too large".
std::expected<DecodedImage, std::string> decode_image(std::string_view bytes);

// The picture resampled to w x h (alpha-aware), for pictures only ever shown small.
DecodedImage scaled_image(const DecodedImage& image, int w, int h);

// Fetches a web address whole; the error text is not shown anywhere.
using WebFetcher = std::function<std::expected<std::string, std::string>(const std::string& url)>;

// Installs the loaders. Must be called on the window thread with a current graphics context.
void install_picture_loaders(UiHandle ui, WebFetcher fetch_web);

// Puts an already decoded picture in the cache under its address (the logo, decoded for the
// window icon anyway). Window thread, current graphics context.
void preload_picture(const std::string& address, const DecodedImage& image);

// The picture at the address: nothing while it loads or when it cannot be loaded.
std::optional<Picture> picture(const std::string& address);

// Releases every texture (the window is closing).
void release_pictures();

}  // namespace brenvik::gui
