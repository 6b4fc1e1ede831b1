// The gallery's card list kept between frames: after every kind of change it is the list a fresh
// build gives, and without a change it is not built again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "gui/app.hpp"
#include "gui/gallery/gallery.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::LoopbackServer;
using brenvik::test::TempDir;
using brenvik::test::write_text;

namespace {

std::string describe(const GalleryCard& c) {
    std::string versions;
    for (const auto& v : c.versions) versions += v.version + "/" + v.date + "/" + fmt::format("{}", v.changes) + ";";
    return fmt::format("{}|{}|{}|{}|{},{},{}|{}|{}|{}|{}|{}|{}", c.id, c.name, c.soc, c.status, c.status_color.r,
                       c.status_color.g, c.status_color.b, c.summary, c.picture.value_or("-"), c.systems, c.features,
                       c.issues, versions);
}

std::vector<std::string> describe(const std::vector<GalleryCard>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(describe(c));
    return out;
}

std::vector<std::string> describe(const std::vector<const GalleryCard*>& cards) {
    std::vector<std::string> out;
    for (const auto* c : cards) out.push_back(describe(*c));
    return out;
}

// The list of the first frame after the build off the window thread has finished.
const GalleryCards& settled(AppState& app) {
    const GalleryCards* cards = &app.gallery_cards.update(app);
    for (int i = 0; i < 3000 && app.gallery_cards.building(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cards = &app.gallery_cards.update(app);
    }
    EXPECT_FALSE(app.gallery_cards.building());
    return *cards;
}

// The kept list of this frame against a fresh build from the same record.
void expect_fresh(AppState& app, const std::string& step) {
    SCOPED_TRACE(step);
    const GalleryCards& kept = settled(app);
    const auto fresh = build_gallery_cards(app);
    const auto counts = count_brands(fresh);
    EXPECT_EQ(describe(kept.all), describe(fresh));
    EXPECT_EQ(kept.brand_counts, counts);
    std::vector<std::string> kept_brands, fresh_brands;
    for (const auto& b : kept.brands) kept_brands.push_back(fmt::format("{} {}", b.brand, b.count));
    for (const auto& b : brand_list(counts)) fresh_brands.push_back(fmt::format("{} {}", b.brand, b.count));
    EXPECT_EQ(kept_brands, fresh_brands);
    EXPECT_EQ(describe(kept.shown),
              describe(filter_cards(fresh, counts, app.gallery.brand_filter, app.gallery.search_text)));
}

void replace_catalog(AppState& app, Catalog catalog) {
    std::lock_guard lock(app.catalog->mutex);
    app.catalog->value = std::move(catalog);
    ++app.catalog->version;
}

}  // namespace

TEST(GalleryCardList, EveryChangeGivesTheListOfAFreshBuildAndNoChangeKeepsIt) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    write_text(root.path() / "dl/sheng/info.toml", "status = \"Ổn định\"\nfeatures = [\"Wi-Fi\"]\n");
    LoopbackServer server(root.path());

    AppState app;
    Device sheng;
    sheng.id = "sheng";
    sheng.name = "Xiaomi Pad 6S Pro";
    sheng.soc = "SM8550";
    sheng.os = {"27"};
    sheng.os_names = {{"27", "iPadOS 27"}};
    app.profiles = {sheng};
    app.community = {Community{"alioth", "Redmi K40", "SM8250", 6}, Community{"nabu", "Xiaomi Pad 5", "SM8150", 2},
                     Community{"x9", "vivo X9", "MSM8953", 1}};
    replace_catalog(app, {{"alioth", CatalogEntry{"", "", std::nullopt, false, "", {"Wi-Fi"}, {"Windows"}}},
                          {"zz", CatalogEntry{"Alpha Tab", "", "/pics/zz.png", false, "", {}, {}}}});
    expect_fresh(app, "first frame");

    replace_catalog(app, {{"nabu", CatalogEntry{"Pad 5 (custom)", "", "/pics/nabu.png", true, "", {}, {}}},
                          {"b", CatalogEntry{"Beta", "SoC", std::nullopt, false, "Ổn định", {"f"}, {"s"}}},
                          {"a", CatalogEntry{"Alpha", "", std::nullopt, false, "", {}, {}}}});
    expect_fresh(app, "a refreshed catalogue");
    app.gallery.search_text = "  PAD ";
    expect_fresh(app, "a search");
    app.gallery.brand_filter = "Xiaomi";
    expect_fresh(app, "a brand");
    app.gallery.search_text.clear();
    expect_fresh(app, "the search cleared");
    {
        std::lock_guard lock(app.index->mutex);
        app.index->value = index_fetch::Loaded{Index{{Build{"27", "ipados-27", "2026-01-01", {}}}}};
    }
    expect_fresh(app, "the ready marker");
    app.server = server.base() + "/dl";
    expect_fresh(app, "a server: catalogue pictures and the information fetch");
    // The server's information arrives between frames and shows on the profile's card.
    for (int i = 0; i < 500; ++i) {
        std::lock_guard lock(app.device_infos->mutex);
        if (auto it = app.device_infos->value.find("sheng");
            it != app.device_infos->value.end() && !std::holds_alternative<info_fetch::Loading>(it->second))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expect_fresh(app, "the server's information");
    EXPECT_EQ(app.gallery_cards.update(app).all[0].features, std::vector<std::string>{"Wi-Fi"});
    app.community.pop_back();
    expect_fresh(app, "a shorter community list");

    // A catalogue changed without a new version is not looked at: the list is not built again.
    {
        std::lock_guard lock(app.catalog->mutex);
        app.catalog->value.clear();
    }
    const auto before = describe(app.gallery_cards.update(app).all);
    EXPECT_FALSE(app.gallery_cards.building());
    EXPECT_NE(before, describe(build_gallery_cards(app)));
}

// Holds a lock on another thread for as long as it lives.
class HeldElsewhere {
public:
    explicit HeldElsewhere(std::mutex& mutex)
        : thread_([this, &mutex] {
              std::lock_guard lock(mutex);
              locked_.set_value();
              release_.get_future().wait();
          }) {
        locked_.get_future().wait();
    }
    ~HeldElsewhere() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> locked_, release_;
    std::thread thread_;
};

std::vector<std::string> shown_ids(const GalleryCards& cards) {
    std::vector<std::string> ids;
    for (const auto* card : cards.shown) ids.push_back(card->id);
    return ids;
}

// A catalogue that takes long to build does not hold up the frames: the page shows the cards it
// can have at once, then the full list. A catalogue locked elsewhere stands for a long build.
TEST(GalleryCardList, TheFramesShowWhatIsReadyWhileTheListIsBuiltElsewhere) {
    AppState app;
    app.community = {Community{"alioth", "Redmi K40", "SM8250", 6}, Community{"x9", "vivo X9", "MSM8953", 1}};
    replace_catalog(app, {{"alioth", CatalogEntry{"", "", std::nullopt, false, "", {"Wi-Fi"}, {"Windows"}}},
                          {"zz", CatalogEntry{"Alpha Tab", "", std::nullopt, false, "", {}, {}}}});
    auto frames_while_locked = [&](const std::vector<std::string>& want) {
        HeldElsewhere held(app.catalog->mutex);
        for (int frame = 0; frame < 3; ++frame) {
            const auto start = std::chrono::steady_clock::now();
            const GalleryCards& now = app.gallery_cards.update(app);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the frame waited";
            EXPECT_TRUE(app.gallery_cards.building());
            EXPECT_EQ(shown_ids(now), want);
        }
    };
    frames_while_locked({"alioth", "x9"});  // the community list, without the catalogue
    expect_fresh(app, "the catalogue built");
    EXPECT_EQ(shown_ids(app.gallery_cards.update(app)), (std::vector<std::string>{"alioth", "x9", "zz"}));

    // A change while the page shows: the old cards stay until the new ones are built.
    app.community.pop_back();
    frames_while_locked({"alioth", "x9", "zz"});
    expect_fresh(app, "the shorter community list built");
    EXPECT_EQ(shown_ids(app.gallery_cards.update(app)), (std::vector<std::string>{"alioth", "zz"}));
}
// A list too long to filter within a frame is filtered by the worker: texts typed faster than it
// filters are skipped, and the page ends with the cards of the last text.
TEST(GalleryCardList, ALongListIsFilteredElsewhereToTheSameCards) {
    AppState app;
    Catalog catalog;
    const char* makers[] = {"Redmi", "Galaxy", "vivo", "Nothing"};
    for (std::size_t i = 0; i < GalleryCardList::kFilterHere + 500; ++i)
        catalog[fmt::format("d{:05}", i)] =
            CatalogEntry{fmt::format("{} Model {}", makers[i % 4], i), fmt::format("SM{}", 7000 + i % 97), std::nullopt,
                         false, "", {}, {}};
    replace_catalog(app, std::move(catalog));
    expect_fresh(app, "every card");
    for (const char* typed : {"m", "mo", "mod", "mode", "model 12"}) {
        app.gallery.search_text = typed;
        app.gallery_cards.update(app);
    }
    expect_fresh(app, "typed quickly");
    EXPECT_EQ(app.gallery_cards.update(app).shown.size(), 111u);  // 12, 120-129, 1200-1299
    app.gallery.brand_filter = "Samsung";
    app.gallery.search_text = "sm7001";
    expect_fresh(app, "a brand and a SoC");
    app.gallery.brand_filter.clear();
    app.gallery.search_text.clear();
    expect_fresh(app, "back to every card");
}
