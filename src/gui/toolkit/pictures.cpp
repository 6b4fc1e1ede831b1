#include "gui/toolkit/pictures.hpp"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <GL/gl.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include "platform/assets.hpp"
#include "platform/files.hpp"

namespace brenvik::gui {
namespace {

enum class State { Loading, Ready, Failed };

struct Entry {
    State state = State::Loading;
    Picture picture;
};

// Results of web fetches, handed from the workers to the window thread.
struct Inbox {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::expected<DecodedImage, std::string>>> done;
};

struct Loaders {
    UiHandle ui;
    WebFetcher fetch_web;
    std::map<std::string, Entry, std::less<>> cache;
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
};

Loaders& loaders() {
    static Loaders l;
    return l;
}

Picture upload(const DecodedImage& image) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    return Picture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)), image.width, image.height};
}

Entry entry_from(const std::expected<DecodedImage, std::string>& image) {
    if (!image) return Entry{State::Failed, {}};
    return Entry{State::Ready, upload(*image)};
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void take_fetched() {
    auto& l = loaders();
    std::vector<std::pair<std::string, std::expected<DecodedImage, std::string>>> done;
    {
        std::lock_guard lock(l.inbox->mutex);
        done.swap(l.inbox->done);
    }
    for (auto& [address, image] : done) l.cache[address] = entry_from(image);
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image(std::string_view bytes) {
    int w = 0, h = 0, channels = 0;
    // A picture larger than a texture may be is refused before its pixels are allocated.
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                              &channels) &&
        (w > kMaxPictureSide || h > kMaxPictureSide))
        return std::unexpected(std::string("picture too large"));
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return std::unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "unknown"));
    DecodedImage out{w, h, std::string(reinterpret_cast<char*>(pixels), static_cast<std::size_t>(w) * h * 4)};
    stbi_image_free(pixels);
    return out;
}

DecodedImage scaled_image(const DecodedImage& image, int w, int h) {
    DecodedImage out{w, h, std::string(static_cast<std::size_t>(w) * h * 4, '\0')};
    stbir_resize_uint8_srgb(reinterpret_cast<const unsigned char*>(image.rgba.data()), image.width, image.height, 0,
                            reinterpret_cast<unsigned char*>(out.rgba.data()), w, h, 0, 4, 3, 0);
    return out;
}

void install_picture_loaders(UiHandle ui, WebFetcher fetch_web) {
    auto& l = loaders();
    l.ui = std::move(ui);
    l.fetch_web = std::move(fetch_web);
}

void preload_picture(const std::string& address, const DecodedImage& image) {
    loaders().cache.insert_or_assign(address, entry_from(image));
}

std::optional<Picture> picture(const std::string& address) {
    auto& l = loaders();
    take_fetched();
    auto it = l.cache.find(address);
    if (it == l.cache.end()) {
        Entry entry;
        if (starts_with(address, "bytes://")) {
            auto bytes = find_asset(std::string_view(address).substr(8));
            entry = bytes ? entry_from(decode_image(*bytes)) : Entry{State::Failed, {}};
        } else if (starts_with(address, "file://")) {
            auto bytes = read_file(address.substr(7));
            entry = bytes ? entry_from(decode_image(*bytes)) : Entry{State::Failed, {}};
        } else if ((starts_with(address, "http://") || starts_with(address, "https://")) && l.fetch_web) {
            entry.state = State::Loading;
            std::thread([address, fetch = l.fetch_web, inbox = l.inbox, ui = l.ui] {
                auto body = fetch(address);
                std::expected<DecodedImage, std::string> image =
                    body ? decode_image(*body) : std::unexpected(body.error());
                {
                    std::lock_guard lock(inbox->mutex);
                    inbox->done.emplace_back(address, std::move(image));
                }
                if (ui) ui->request_repaint();
            }).detach();
        } else {
            entry.state = State::Failed;
        }
        it = l.cache.emplace(address, entry).first;
    }
    if (it->second.state != State::Ready) return std::nullopt;
    return it->second.picture;
}

void release_pictures() {
    auto& l = loaders();
    take_fetched();
    for (auto& [address, entry] : l.cache) {
        if (entry.state != State::Ready) continue;
        auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(entry.picture.texture));
        glDeleteTextures(1, &tex);
    }
    l.cache.clear();
}

}  // namespace brenvik::gui
