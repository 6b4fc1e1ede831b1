#include "gui/gallery_card_list.hpp"

#include <utility>

#include "gui/app.hpp"
#include "gui/gallery/gallery.hpp"

namespace brenvik::gui {
namespace {

// Gives freshly built cards their brand counts and chips, and returns the keys the filters read.
std::shared_ptr<const std::vector<CardKey>> index_cards(GalleryCards& cards) {
    cards.brand_counts = count_brands(cards.all);
    cards.brands = brand_list(cards.brand_counts);
    return std::make_shared<const std::vector<CardKey>>(card_keys(cards.all, cards.brand_counts));
}

}  // namespace

template <typename T>
void GalleryCardList::free_elsewhere(T&& value) {
    // Should no worker be had, it is freed here after all.
    pool_->submit([held = std::make_shared<std::decay_t<T>>(std::forward<T>(value))]() mutable { held.reset(); });
}

void GalleryCardList::start_build(AppState& app, const Inputs& inputs, const Filter& filter) {
    pending_ = inputs;
    auto job = [sources = card_sources(app), inputs, filter, mailbox = mailbox_, ui = app.ui] {
        Built built{inputs, {}, nullptr, filter, {}};
        built.cards.all = build_gallery_cards(sources);
        auto keys = index_cards(built.cards);
        built.kept = filter_card_keys(*keys, filter.brand, filter.search);
        built.keys = std::move(keys);
        std::optional<Built> replaced;
        {
            std::lock_guard lock(mailbox->mutex);
            replaced = std::exchange(mailbox->built, std::move(built));
        }
        mailbox->done.notify_all();
        if (ui) ui->request_repaint();
    };
    if (!pool_->submit(job)) job();  // no thread to be had: built here, the old way
}

bool GalleryCardList::take_build(const Inputs& wanted, std::chrono::milliseconds wait) {
    std::optional<Built> built;
    {
        std::unique_lock lock(mailbox_->mutex);
        mailbox_->done.wait_for(lock, wait, [&] { return mailbox_->built && mailbox_->built->inputs == wanted; });
        built = std::exchange(mailbox_->built, std::nullopt);
    }
    if (!built) return false;
    if (built->inputs != wanted) {  // an older build's
        free_elsewhere(std::move(*built));
        return false;
    }
    free_elsewhere(std::exchange(cards_, std::move(built->cards)));
    keys_ = std::move(built->keys);
    built_ = std::move(built->inputs);
    pending_.reset();
    pending_filter_.reset();
    show(built->filter, built->kept);
    return true;
}

void GalleryCardList::start_filter(AppState& app, const Filter& filter) {
    pending_filter_ = filter;
    filter_running_ = true;
    auto job = [keys = keys_, filter, mailbox = mailbox_, ui = app.ui] {
        Filtered filtered{keys, filter, filter_card_keys(*keys, filter.brand, filter.search)};
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->filtered = std::move(filtered);
        }
        if (ui) ui->request_repaint();
    };
    if (!pool_->submit(job)) job();
}

void GalleryCardList::take_filtered(const Filter& wanted) {
    std::optional<Filtered> filtered;
    {
        std::lock_guard lock(mailbox_->mutex);
        filtered = std::exchange(mailbox_->filtered, std::nullopt);
    }
    if (!filtered) return;
    filter_running_ = false;
    if (filtered->keys != keys_ || filtered->filter != wanted) return;  // for texts typed since
    pending_filter_.reset();
    show(filtered->filter, filtered->kept);
}

void GalleryCardList::show(const Filter& filter, const std::vector<std::size_t>& kept) {
    cards_.shown.clear();
    cards_.shown.reserve(kept.size());
    for (std::size_t i : kept) cards_.shown.push_back(&cards_.all[i]);
    filtered_ = filter;
}

const GalleryCards& GalleryCardList::update(AppState& app) {
    // The catalogue's lock may be held a while by a build copying the catalogue: the frame does
    // not wait for it, and a new catalogue shows from the next frame that gets the lock.
    if (std::unique_lock lock(app.catalog->mutex, std::try_to_lock); lock.owns_lock())
        catalog_version_ = app.catalog->version;
    Inputs now{catalog_version_, app.profiles.data(), app.profiles.size(), app.server, ready_marker(app),
               app.community};
    Filter filter{app.gallery.search_text, app.gallery.brand_filter};
    if (built_ != now) {
        const bool first = !built_ && !pending_;
        if (pending_ != now) start_build(app, now, filter);
        if (!take_build(now, first ? kWaitForBuild : std::chrono::milliseconds(0)) && first) {
            // Not ready yet: the cards that need no catalogue for now.
            CardSources quick = card_sources(app);
            quick.catalog.reset();
            cards_.all = build_gallery_cards(quick);
            keys_ = index_cards(cards_);
            filtered_.reset();
        }
    }
    // Merged again at every frame, this equals a fresh build.
    merge_device_infos(app, cards_.all);
    if (filtered_ == filter) {
        pending_filter_.reset();  // a filter given up before its result came
    } else if (cards_.all.size() <= kFilterHere) {
        show(filter, filter_card_keys(*keys_, filter.brand, filter.search));
    } else {
        // Meanwhile the cards the last filters left stay shown. One filter job at a time: typing
        // faster than the worker filters skips the texts in between.
        take_filtered(filter);
        if (filtered_ != filter && !filter_running_) start_filter(app, filter);
    }
    return cards_;
}

}  // namespace brenvik::gui
