#pragma once
// The gallery's card list and the rules behind it, kept apart from the drawing so they can be
// checked without a window; and the device information fetch.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gui/app.hpp"
#include "gui/imgui_ext.hpp"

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

// The fetch worker of one device: stores Loaded or Unavailable under `id`, then asks for a frame.
void device_info_fetch_worker(std::string server, std::string id,
                              SharedHandle<std::map<std::string, DeviceInfoFetch>> infos, UiHandle ui);

// Height of the information window's list columns for these list lengths.
float info_column_height(std::size_t features, std::size_t issues);

// Narrows the current area's right end to `right` (screen x) for the lifetime of the scope, so
// that available widths, wrapping and ellipses inside a grid cell or a column end there.
class AreaRightEdge {
public:
    explicit AreaRightEdge(float right);
    ~AreaRightEdge();
    AreaRightEdge(const AreaRightEdge&) = delete;
    AreaRightEdge& operator=(const AreaRightEdge&) = delete;

private:
    float content_right_;
    float work_right_;
};

}  // namespace brenvik::gui
