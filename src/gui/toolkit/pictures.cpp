/*
 * Keeps one PictureCache for the whole program and routes the public calls to it; before
 * install_picture_loaders has run, every call does nothing or returns nothing. The cache is given
 * a pair of OpenGL functions that create and delete RGBA textures, and each of these bumps a
 * shared counter of texture changes. Web pictures arrive through an HTTP stream that is gathered
 * into one string and refused once it passes a size cap.
 */
#include "gui/toolkit/pictures.hpp"

#include <memory>
#include <span>

#include <GL/gl.h>

#include "gui/toolkit/picture_cache.hpp"
#include "platform/http.hpp"

namespace brenvik::gui {
namespace {

// Decoded pictures held at once: about 170 device pictures at their largest kept size, a few
// times what one page shows.
constexpr std::size_t kPictureBudget = std::size_t{16} << 20;
// Web pictures are fetched by this many workers, however many cards scroll past.
constexpr std::size_t kPictureWorkers = 4;

// Counts uploads and releases together; it is read only through picture_texture_changes.
std::uint64_t g_texture_changes = 0;

Picture upload(const DecodedImage& image) {
    ++g_texture_changes;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The RGBA rows are tightly packed, so this keeps the default four-byte row alignment from
    // misreading an image whose width times four is not a multiple of four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    // The GL texture name becomes the toolkit's texture id by widening through uintptr_t; release
    // undoes the same two casts to get the name back.
    return Picture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)), image.width, image.height};
}

void release(const Picture& picture) {
    ++g_texture_changes;
    auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(picture.texture));
    glDeleteTextures(1, &tex);
}

// A function-local static, so the cache exists only once it is installed and then lives until the
// program ends.
std::unique_ptr<PictureCache>& cache() {
    static std::unique_ptr<PictureCache> c;
    return c;
}

}  // namespace

std::expected<std::string, std::string> fetch_picture_bytes(const std::string& url) {
    std::string body;
    HttpReceiver receiver{
        [] { return std::expected<void, std::string>{}; },
        [&body](std::span<const char> piece) -> std::expected<void, std::string> {
            // The check runs before each append, so the body never holds more than kMaxTextBody
            // bytes; a larger picture fails the whole fetch, with no partial body kept.
            if (body.size() + piece.size() > kMaxTextBody) return std::unexpected(std::string("picture too large"));
            body.append(piece.data(), piece.size());
            return {};
        }};
    auto done = http_get_stream(url, receiver);
    if (!done) return std::unexpected(done.error().text);
    return body;
}

void install_picture_loaders(UiHandle ui, WebFetcher fetch_web) {
    cache() = std::make_unique<PictureCache>(PictureUploader{upload, release}, std::move(fetch_web), std::move(ui),
                                             kPictureBudget, std::make_shared<WorkerPool>(kPictureWorkers));
}

void preload_picture(const std::string& address, const DecodedImage& image) {
    if (cache()) cache()->preload(address, image);
}

std::optional<Picture> picture(const std::string& address) {
    if (!cache()) return std::nullopt;
    // The toolkit's frame count serves as the cache's frame. It drives the once-a-frame intake of
    // finished loads and the release of the pictures drawn longest ago.
    return cache()->get(address, ImGui::GetFrameCount());
}

void release_pictures() {
    if (cache()) cache()->clear();
}

std::uint64_t picture_texture_changes() { return g_texture_changes; }

}  // namespace brenvik::gui
