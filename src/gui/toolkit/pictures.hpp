#pragma once
// Pictures by address, decoded (platform/picture_decode.hpp), uploaded as textures on the window
// thread and kept by address within a memory budget (gui/toolkit/picture_cache.hpp):
//   "bytes://NAME"  a picture carried inside the program (NAME is its asset path), decoded on the
//                   window thread;
//   "file://PATH"   a local file, read and decoded by a few worker threads, shown once it is ready;
//   "http://…", "https://…"  fetched and decoded by the same workers.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/toolkit/imgui_ext.hpp"
#include "gui/toolkit/ui_context.hpp"
#include "platform/picture_decode.hpp"

namespace brenvik::gui {

struct Picture {
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
};

// Fetches a web address whole; the error text is not shown anywhere.
using WebFetcher = std::function<std::expected<std::string, std::string>(const std::string& url)>;

// The window's web fetcher: the picture at a web address, whole, refused past the size a server's
// text may have.
std::expected<std::string, std::string> fetch_picture_bytes(const std::string& url);

// Installs the loaders. Must be called on the window thread with a current graphics context.
void install_picture_loaders(UiHandle ui, WebFetcher fetch_web);

// Puts an already decoded picture in the cache under its address (the logo, decoded for the
// window icon anyway). Window thread, current graphics context.
void preload_picture(const std::string& address, const DecodedImage& image);

// The picture at the address: nothing while it loads or when it cannot be loaded.
std::optional<Picture> picture(const std::string& address);

// Releases every texture (the window is closing).
void release_pictures();

// Counts the textures uploaded and released so far: where a texture name is reused, the same
// triangles can show another picture.
std::uint64_t picture_texture_changes();

}  // namespace brenvik::gui
