#pragma once
// The gallery's cards for a frame, built again only when something they are made of changed: the
// catalogue, the community list, the profiles, the server, the ready marker, the search text or
// the brand. A fresh build gives the same cards in the same order. Building takes time in
// proportion to the catalogue (about a second with 100,000 entries), so it is done on a worker
// thread: meanwhile the page shows the cards it had, or on its first showing the cards that need
// no catalogue (profiles and community list), and the full list from the frame it is ready.
// The list is kept in the application record; the cards are made by the gallery page's rules
// (gallery/gallery.hpp).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/gallery_state.hpp"
#include "gui/toolkit/worker_pool.hpp"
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

struct CardKey;

class GalleryCardList {
public:
    // The cards of this frame (window thread). The server's information for profiled devices,
    // which arrives at any time, is merged into their cards here every frame.
    const GalleryCards& update(AppState& app);
    // True while the cards shown are not yet built, or not yet filtered, from everything they are
    // made of.
    bool building() const { return pending_.has_value() || pending_filter_.has_value(); }

    // How long a frame waits for a build it started before it shows what it has: a small
    // catalogue is ready by then, and the page shows its full list at once.
    static constexpr auto kWaitForBuild = std::chrono::milliseconds(15);
    // Lists up to this long are filtered on the window thread, longer ones by the worker.
    static constexpr std::size_t kFilterHere = 5000;

private:
    struct Inputs {
        std::uint64_t catalog_version = 0;
        const void* profiles = nullptr;  // the window never changes its profiles
        std::size_t profile_count = 0;
        std::string server;
        std::optional<std::string> ready;
        std::vector<Community> community;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };
    struct Filter {
        std::string search;
        std::string brand;
        friend bool operator==(const Filter&, const Filter&) = default;
    };
    using Keys = std::shared_ptr<const std::vector<CardKey>>;
    // A finished build, handed from the worker to the window thread, filtered as it was asked.
    struct Built {
        Inputs inputs;
        GalleryCards cards;  // without `shown`
        Keys keys;
        Filter filter;
        std::vector<std::size_t> kept;
    };
    // The filters' result for the list of `keys`.
    struct Filtered {
        Keys keys;
        Filter filter;
        std::vector<std::size_t> kept;
    };
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Built> built;
        std::optional<Filtered> filtered;
    };

    void start_build(AppState& app, const Inputs& inputs, const Filter& filter);
    // Takes a finished build for `wanted`, waiting at most `wait` for it.
    bool take_build(const Inputs& wanted, std::chrono::milliseconds wait);
    void start_filter(AppState& app, const Filter& filter);
    // Takes the worker's filter result, if any; shows it when it is for `wanted`.
    void take_filtered(const Filter& wanted);
    void show(const Filter& filter, const std::vector<std::size_t>& kept);
    // Lets the worker free what may take long to free.
    template <typename T>
    void free_elsewhere(T&& value);

    std::optional<Inputs> built_;    // what the cards were built from
    std::optional<Inputs> pending_;  // what the worker builds from
    std::uint64_t catalog_version_ = 0;
    std::optional<Filter> filtered_, pending_filter_;
    bool filter_running_ = false;
    GalleryCards cards_;
    Keys keys_;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    // One worker: a newer job waits for the one before it.
    std::shared_ptr<WorkerPool> pool_ = std::make_shared<WorkerPool>(1);
};

}  // namespace brenvik::gui
