#pragma once
// Supported-devices gallery: the page, and its card list and the rules behind it, kept apart from
// the drawing so they can be checked without a window.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gui/app.hpp"
#include "gui/gallery_card_list.hpp"
#include "gui/gallery_state.hpp"

namespace brenvik::gui {

// The brand a device name begins with ("Redmi Pad 6" gives "Xiaomi"); empty for an empty name.
std::string brand_of_name(std::string_view name);

// Walks the catalogue from `pos`: the next entry whose id is not in `taken`, made into a card
// (with `pos` moved past it), or nothing when the catalogue is exhausted.
std::optional<GalleryCard> next_catalog_only_entry(const Catalog& catalog, Catalog::const_iterator& pos,
                                                   const std::unordered_set<std::string_view>& taken,
                                                   const std::optional<std::string>& api_base);

// What the gallery's cards are made of, copied from the application record so that they can be
// built on another thread.
struct CardSources {
    std::vector<Device> profiles;
    std::vector<Community> community;
    SharedHandle<Catalog> catalog;  // nothing: the cards without the catalogue
    std::string server;
    std::optional<std::string> ready;  // see ready_marker
};
CardSources card_sources(AppState& app);

// Every device of the gallery, in the order shown: profiles, community list, catalogue-only
// devices by name; with the catalogue merged. Any thread.
std::vector<GalleryCard> build_gallery_cards(const CardSources& sources);
// The same from the application record, with the server's information merged in as below.
// Window thread.
std::vector<GalleryCard> build_gallery_cards(AppState& app);
// Merges the server's information into the cards of profiled devices, which come first, one per
// profile (this may start its fetch). Merging the same information again changes nothing. Window
// thread.
void merge_device_infos(AppState& app, std::vector<GalleryCard>& cards);

// The id of the selected profile while its index is loaded with at least one build: that card
// reads "Sẵn sàng tải".
std::optional<std::string> ready_marker(AppState& app);

// Cards per brand.
std::map<std::string, std::size_t> count_brands(const std::vector<GalleryCard>& cards);
// The chips after "Tất cả": brands of two or more cards by count, then "Khác" for the rest.
std::vector<BrandCount> brand_list(const std::map<std::string, std::size_t>& counts);
// What the brand filter and the search text look at in a card, prepared once per list.
struct CardKey {
    std::string name;   // in lower case
    std::string id;
    std::string soc;    // in lower case
    std::string brand;  // its chip: the brand, or "Khác" for a brand of one card
};
std::vector<CardKey> card_keys(const std::vector<GalleryCard>& cards, const std::map<std::string, std::size_t>& counts);
// The positions of the cards the brand filter and the search text leave, in order. Any thread.
std::vector<std::size_t> filter_card_keys(const std::vector<CardKey>& keys, std::string_view brand_filter,
                                          std::string_view search_text);
// The cards the brand filter and the search text leave, in order.
std::vector<const GalleryCard*> filter_cards(const std::vector<GalleryCard>& cards,
                                             const std::map<std::string, std::size_t>& counts,
                                             std::string_view brand_filter, std::string_view search_text);
// Width of a grid card for the available width: four to a row with 16 points between them.
float gallery_card_width(float available);

// Draws the page in the current area.
void draw_device_gallery(AppState& app);

}  // namespace brenvik::gui
