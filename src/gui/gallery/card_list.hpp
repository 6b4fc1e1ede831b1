#pragma once
// The gallery's cards for a frame, built again only when something they are made of changed: the
// catalogue, the community list, the profiles, the server, the ready marker, the search text or
// the brand. A fresh build gives the same cards in the same order; building them every frame cost
// time in proportion to the catalogue (a second a frame with 100,000 entries).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/gallery/gallery_state.hpp"
#include "profiles/records.hpp"

namespace brenvik::gui {

struct AppState;

struct BrandCount {
    std::string brand;
    std::size_t count = 0;
};

struct GalleryCards {
    std::vector<GalleryCard> all;                       // every card, in the order shown
    std::map<std::string, std::size_t> brand_counts;    // cards per brand
    std::vector<BrandCount> brands;                     // the chips after "Tất cả"
    std::vector<const GalleryCard*> shown;              // what the brand and the search leave
};

class GalleryCardList {
public:
    // The cards of this frame. The server's information for profiled devices, which arrives at
    // any time, is merged into their cards here every frame.
    const GalleryCards& update(AppState& app);

private:
    struct Inputs {
        std::uint64_t catalog_version = 0;
        const void* profiles = nullptr;  // the window never changes its profiles
        std::size_t profile_count = 0;
        std::string server;
        std::optional<std::string> ready;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };
    struct Filter {
        std::string search;
        std::string brand;
        friend bool operator==(const Filter&, const Filter&) = default;
    };

    std::optional<Inputs> built_;
    std::vector<Community> community_;  // as the cards were built from it
    std::optional<Filter> filtered_;
    GalleryCards cards_;
};

}  // namespace brenvik::gui
