// The server data workers against a loopback server: the build index fetch and the catalogue
// refresh with its cache file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gui/workers/server_data.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::LoopbackServer;
using brenvik::test::read_text;
using brenvik::test::TempDir;
using brenvik::test::write_text;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A one-build index with a single file entry; the first test reads back only its build count and
// its profile string.
const char* kIndex =
    "[[build]]\nos = \"27\"\nprofile = \"ipados-27.1\"\ndate = \"2026-03-04\"\n"
    "[[build.files]]\nkind = \"boot\"\npath = \"ipados-27.1/boot.img\"\nsize = 5\nsha256 = \"ab\"\n";

// Returns the failure text only when the state holds the Failed alternative; Idle, Loading or
// Loaded give nullopt, so the ASSERT_TRUE checks below also prove which alternative was stored.
std::optional<std::string> failed_text(const IndexFetch& state) {
    if (const auto* f = std::get_if<index_fetch::Failed>(&state)) return f->text;
    return std::nullopt;
}

}  // namespace

TEST(ServerData, AFetchStoresItsResultOnlyWhileItIsTheCurrentOne) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    write_text(root / "sheng/index.toml", kIndex);
    // The table header lacks its closing bracket, so this file is served but fails to parse, which
    // drives the second failure branch below.
    write_text(root / "bad/index.toml", "[[build]\nos = 1\n");
    LoopbackServer server(root.path());
    // The worker is called directly on this thread, so it has finished before the next line reads
    // the value; these reads need no lock, unlike the threaded test that follows.
    auto index = std::make_shared<Shared<IndexFetch>>();
    auto ui = std::make_shared<UiContext>();

    index->value = index_fetch::Loading{7};
    // The worker is given the same number the Loading state holds, 7, so its result counts as
    // current and replaces the state.
    index_fetch_worker(server.base(), "sheng", index, ui, 7);
    const auto* loaded = std::get_if<index_fetch::Loaded>(&index->value);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->index.build.size(), 1u);
    EXPECT_EQ(loaded->index.build[0].profile, "ipados-27.1");
    // Storing a result also asks the UI for a frame; a value from time_until_frame means a repaint
    // is pending.
    EXPECT_TRUE(ui->time_until_frame(UiContext::Clock::now()).has_value()) << "no repaint requested";

    // The profile changed meanwhile (Idle), or a newer fetch runs: the old result is dropped.
    index->value = index_fetch::Idle{};
    // Against Idle there is no Loading number to match, so the finished fetch 8 stores nothing.
    index_fetch_worker(server.base(), "sheng", index, ui, 8);
    EXPECT_TRUE(std::holds_alternative<index_fetch::Idle>(index->value));
    index->value = index_fetch::Loading{10};
    // Fetch 9 ends while Loading holds 10, so it is stale and the state keeps 10.
    index_fetch_worker(server.base(), "sheng", index, ui, 9);
    ASSERT_TRUE(std::holds_alternative<index_fetch::Loading>(index->value));
    EXPECT_EQ(std::get<index_fetch::Loading>(index->value).ticket, 10u);

    // Failures carry the client's text.
    index->value = index_fetch::Loading{11};
    // Nothing exists under missing/, so the request itself fails and the text starts with the full
    // address of the index.
    index_fetch_worker(server.base(), "missing", index, ui, 11);
    auto text = failed_text(index->value);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Không tải được " + server.base() + "/missing/index.toml")) << *text;
    index->value = index_fetch::Loading{12};
    index_fetch_worker(server.base(), "bad", index, ui, 12);
    text = failed_text(index->value);
    ASSERT_TRUE(text);
    // A parse failure has a different shape: the address comes first, then the parse message.
    EXPECT_TRUE(text->starts_with(server.base() + "/bad/index.toml lỗi: ")) << *text;
}

TEST(ServerData, StartIndexFetchShowsLoadingAtOnceThenTheIndex) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    write_text(root / "sheng/index.toml", kIndex);
    LoopbackServer server(root.path());
    auto index = std::make_shared<Shared<IndexFetch>>();
    // This call runs the worker on another thread, so every read here takes the slot's mutex.
    start_index_fetch(server.base(), "sheng", index, std::make_shared<UiContext>());
    {
        std::lock_guard lock(index->mutex);
        // Checked at once after the call: the state must already have left Idle before any loaded
        // result could arrive.
        EXPECT_FALSE(std::holds_alternative<index_fetch::Idle>(index->value));
    }
    bool loaded = false;
    // Up to 1200 polls of 50 ms, a one-minute hang guard.
    for (int i = 0; i < 1200 && !loaded; ++i) {
        {
            std::lock_guard lock(index->mutex);
            loaded = std::holds_alternative<index_fetch::Loaded>(index->value);
        }
        if (!loaded) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(loaded);
}

TEST(ServerData, TheCatalogueCacheIsReplacedOnlyAfterAGoodRead) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    // The second entry is an array, not an object, yet the map counts it, as the size check of 2
    // below shows.
    const std::string good = "{\"pipa\": {\"name\": \"Pad 6\", \"soc\": \"SM8250\"},\n \"x\": [\"X\", \"S\"]}\n";
    write_text(root / "catalog/catalog.json", good);
    // Truncated JSON, so the parse fails.
    write_text(root / "broken/catalog/catalog.json", "{\"pipa\": {\"name\": ");
    // The 0xff byte is not valid UTF-8 inside a JSON string.
    write_text(root / "notutf8/catalog/catalog.json", "{\"pipa\": {\"name\": \"\xff\"}}");
    LoopbackServer server(root.path());

    TempDir engine;
    const fs::path cache = engine / "catalog-cache.json";
    const std::string old = "{\"old\": {\"name\": \"Old\"}}";
    auto catalog = std::make_shared<Shared<Catalog>>();
    // Restores both the cache file and the in-memory map to the single "old" entry before every
    // case, so each case starts from the same state.
    auto reset = [&] {
        write_text(cache, old);
        catalog->value = {{"old", CatalogEntry{"Old"}}};
    };
    // Bad replies leave both the map and the file as they were.
    for (const std::string& setting :
         {server.base() + "/missing/dl", server.base() + "/broken", server.base() + "/notutf8",
          server.base() + "/m/truncate", std::string("")}) {
        // The bad settings: a missing path, broken JSON, invalid UTF-8, a server path under /m/,
        // and an empty setting.
        reset();
        catalog_refresh_worker(setting, cache, catalog);
        EXPECT_EQ(read_text(cache), old) << setting;
        ASSERT_EQ(catalog->value.size(), 1u) << setting;
        EXPECT_TRUE(catalog->value.contains("old"));
    }
    // The first directory entry must be the cache itself; the count of exactly one after the good
    // read, at the end, is the stricter check.
    EXPECT_EQ(fs::directory_iterator(engine.path())->path(), cache) << "a temporary file was left behind";

    // A good one: "/dl" is dropped from the address, the file holds the text byte for byte.
    reset();
    // The "/dl" suffix is dropped, so the request goes to /catalog/catalog.json at the server
    // root, as the requests check shows.
    catalog_refresh_worker(server.base() + "/dl", cache, catalog);
    EXPECT_EQ(read_text(cache), good);
    ASSERT_EQ(catalog->value.size(), 2u);
    EXPECT_EQ(catalog->value.at("pipa").name, "Pad 6");
    EXPECT_EQ(server.requests().back(), "/catalog/catalog.json");
    EXPECT_EQ(std::distance(fs::directory_iterator(engine.path()), fs::directory_iterator()), 1);
}
