/*
 * Keeps the gallery's cards between frames. They are rebuilt only when the catalogue version, the
 * profile storage, the server, the readiness marker or the community list change. Otherwise the
 * profile cards get their device information merged again. The shown list is refiltered only when
 * the search text or the brand filter changes.
 */
#include "gui/gallery/card_list.hpp"

#include <algorithm>

#include "gui/app.hpp"
#include "gui/gallery/gallery.hpp"
#include "gui/gallery/info_window.hpp"

namespace brenvik::gui {

const GalleryCards& GalleryCardList::update(AppState& app) {
    Inputs now;
    {
        // The lock is held only long enough to copy the version number.
        std::lock_guard lock(app.catalog->mutex);
        now.catalog_version = app.catalog->version;
    }
    // Profiles are compared by the vector's storage address and size, not by their contents.
    now.profiles = app.profiles.data();
    now.profile_count = app.profiles.size();
    now.server = app.server;
    now.ready = ready_marker(app);
    if (built_ != now || community_ != app.community) {
        cards_.all = build_gallery_cards(app);
        cards_.brand_counts = count_brands(cards_.all);
        cards_.brands = brand_list(cards_.brand_counts);
        community_ = app.community;
        built_ = std::move(now);
        // Resetting forces the refilter below, since the shown list holds pointers into the
        // rebuilt cards.
        filtered_.reset();
    } else {
        // Profile cards come first, one per profile; merging the same information again changes
        // nothing, so this equals a fresh build.
        for (std::size_t i = 0; i < std::min(app.profiles.size(), cards_.all.size()); ++i)
            fetch_device_info(app, cards_.all[i]);
    }
    Filter filter{app.gallery.search_text, app.gallery.brand_filter};
    if (filtered_ != filter) {
        cards_.shown = filter_cards(cards_.all, cards_.brand_counts, filter.brand, filter.search);
        filtered_ = std::move(filter);
    }
    return cards_;
}

}  // namespace brenvik::gui
