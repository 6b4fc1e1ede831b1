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
#include "gui/gallery/gallery_state.hpp"

namespace brenvik::gui {

// The brand a device name begins with ("Redmi Pad 6" gives "Xiaomi"); empty for an empty name.
std::string brand_of_name(std::string_view name);

// Walks the catalogue from `pos`: the next entry whose id is not in `taken`, made into a card
// (with `pos` moved past it), or nothing when the catalogue is exhausted.
std::optional<GalleryCard> next_catalog_only_entry(const Catalog& catalog, Catalog::const_iterator& pos,
                                                   const std::unordered_set<std::string_view>& taken,
                                                   const std::optional<std::string>& api_base);

// Every device of the gallery, in the order shown: profiles, community list, catalogue-only
// devices by name; with the catalogue and, for profiled devices, the server's information merged.
std::vector<GalleryCard> build_gallery_cards(AppState& app);

struct BrandCount {
    std::string brand;
    std::size_t count = 0;
};
// Cards per brand.
std::map<std::string, std::size_t> count_brands(const std::vector<GalleryCard>& cards);
// The chips after "Tất cả": brands of two or more cards by count, then "Khác" for the rest.
std::vector<BrandCount> brand_list(const std::map<std::string, std::size_t>& counts);
// The cards the brand filter and the search text leave, in order.
std::vector<const GalleryCard*> filter_cards(const std::vector<GalleryCard>& cards,
                                             const std::map<std::string, std::size_t>& counts,
                                             std::string_view brand_filter, std::string_view search_text);
// Width of a grid card for the available width: four to a row with 16 points between them.
float gallery_card_width(float available);

// Draws the page in the current area.
void draw_device_gallery(AppState& app);

}  // namespace brenvik::gui
