#include "gui/toolkit/picture_cache.hpp"

#include "platform/assets.hpp"
#include "platform/http.hpp"
#include "platform/paths.hpp"

namespace brenvik::gui {
namespace {

std::size_t bytes_of(const Picture& p) { return static_cast<std::size_t>(p.width) * p.height * 4; }

// Decoded and reduced to what the window can show of it; within the shared budget unless no budget
// is given.
std::optional<DecodedImage> shown_image(std::string_view bytes, int max_side, MemoryBudget* budget) {
    auto decoded = decode_image(bytes, max_side, {kMaxShownPictureWidth, kMaxShownPictureHeight}, budget);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// A profile's picture file is read whole, on a worker, up to the size a server's picture may have.
std::expected<std::string, std::string> read_local_picture(const std::string& address) {
    return read_picture_file(path_from_utf8(address.substr(7)), kMaxTextBody);  // after "file://"
}

}  // namespace

PictureCache::PictureCache(PictureUploader uploader, WebFetcher fetch_web, UiHandle ui, std::size_t budget_bytes,
                           std::shared_ptr<WorkerPool> pool)
    : uploader_(std::move(uploader)),
      fetch_web_(std::move(fetch_web)),
      ui_(std::move(ui)),
      budget_(budget_bytes),
      pool_(std::move(pool)) {}

PictureCache::Entry PictureCache::ready(const std::optional<DecodedImage>& image, int frame) {
    if (!image) return Entry{State::Failed, {}, frame};
    Entry e{State::Ready, uploader_.upload(*image), frame};
    bytes_held_ += bytes_of(e.picture);
    return e;
}

PictureCache::Entry PictureCache::load_embedded(const std::string& address) {
    // Decoded in place, on the window thread and outside the shared budget, so that a large picture
    // decoding on a worker never holds up a frame: the program's own pictures are small, and the
    // side bound keeps what this may take known.
    const auto bytes = find_asset(std::string_view(address).substr(8));  // after "bytes://"
    return ready(bytes ? shown_image(*bytes, kMaxEmbeddedPictureSide, nullptr) : std::nullopt, 0);
}

void PictureCache::next_frame(int frame) {
    std::vector<Fetched> done;
    {
        std::lock_guard lock(mailbox_->mutex);
        // Only requests still out are marked: a request without its mark has ended (its job took
        // the mark out), and a mark set again would stay for good.
        for (const std::string& address : drawn_while_loading_)
            if (auto w = mailbox_->wanted.find(address); w != mailbox_->wanted.end()) w->second = frame_;
        done.swap(mailbox_->done);
        mailbox_->frame = frame;
    }
    drawn_while_loading_.clear();
    frame_ = frame;
    for (auto& f : done) {
        auto it = entries_.find(f.address);
        if (it == entries_.end() || it->second.state != State::Loading) continue;
        // A dropped request leaves no trace: drawn again, the picture is asked for again.
        if (f.dropped) {
            entries_.erase(it);
            continue;
        }
        it->second = ready(f.image, it->second.last_drawn);
    }
}

void PictureCache::keep_within_budget(int frame) {
    while (bytes_held_ > budget_) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const Entry& e = it->second;
            // What this frame draws stays: its texture is still to be rendered.
            if (e.state != State::Ready || e.pinned || e.last_drawn >= frame) continue;
            if (oldest == entries_.end() || e.last_drawn < oldest->second.last_drawn) oldest = it;
        }
        if (oldest == entries_.end()) return;
        bytes_held_ -= bytes_of(oldest->second.picture);
        uploader_.release(oldest->second.picture);
        entries_.erase(oldest);
    }
}

std::optional<Picture> PictureCache::get(const std::string& address, int frame) {
    if (frame != frame_) next_frame(frame);
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        std::string_view a = address;
        Entry entry{State::Failed, {}, frame};
        WebFetcher load;
        if (a.starts_with("bytes://")) {
            entry = load_embedded(address);
        } else if (a.starts_with("file://")) {
            load = read_local_picture;
        } else if (a.starts_with("http://") || a.starts_with("https://")) {
            load = fetch_web_;
        }
        if (load) {
            entry.state = State::Loading;
            {
                std::lock_guard lock(mailbox_->mutex);
                mailbox_->wanted[address] = frame;
            }
            auto job = [address, load = std::move(load), mailbox = mailbox_, ui = ui_] {
                {
                    std::lock_guard lock(mailbox->mutex);
                    auto w = mailbox->wanted.find(address);
                    if (w == mailbox->wanted.end() || w->second < mailbox->frame - 1) {
                        if (w != mailbox->wanted.end()) mailbox->wanted.erase(w);
                        mailbox->done.push_back({address, std::nullopt, true});
                        return;
                    }
                }
                auto body = load(address);
                std::optional<DecodedImage> image;
                // Loads overlap; decodes share the decoders' memory budget (platform/picture_decode.hpp).
                if (body) image = shown_image(*body, kMaxPictureSide, &decode_memory_budget());
                {
                    std::lock_guard lock(mailbox->mutex);
                    mailbox->wanted.erase(address);
                    mailbox->done.push_back({address, std::move(image), false});
                }
                if (ui) ui->request_repaint();
            };
            if (!pool_ || !pool_->submit(std::move(job))) {
                std::lock_guard lock(mailbox_->mutex);
                mailbox_->wanted.erase(address);
                entry.state = State::Failed;
            }
        }
        it = entries_.emplace(address, std::move(entry)).first;
    }
    Entry& e = it->second;
    e.last_drawn = frame;
    if (e.state == State::Loading) drawn_while_loading_.push_back(address);
    if (e.state != State::Ready) return std::nullopt;
    const Picture shown = e.picture;
    keep_within_budget(frame);
    return shown;
}

void PictureCache::preload(const std::string& address, const DecodedImage& image) {
    if (auto it = entries_.find(address); it != entries_.end() && it->second.state == State::Ready) {
        if (!it->second.pinned) bytes_held_ -= bytes_of(it->second.picture);
        uploader_.release(it->second.picture);
    }
    Entry e{State::Ready, uploader_.upload(image), 0, true};
    entries_.insert_or_assign(address, e);
}

void PictureCache::clear() {
    next_frame(0);
    for (auto& [address, e] : entries_)
        if (e.state == State::Ready) uploader_.release(e.picture);
    entries_.clear();
    bytes_held_ = 0;
}

}  // namespace brenvik::gui
