// The install page's work column: local builds on real folder trees, the builds card's lists and
// texts, the install options, the wipe confirmation, and the server data workers against a
// loopback server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "gui/app.hpp"
#include "gui/install_actions.hpp"
#include "gui/screens.hpp"
#include "gui/server_data.hpp"
#include "gui/work_column.hpp"
#include "platform/files.hpp"
#include "support/device_record.hpp"
#include "support/harness.hpp"
#include "support/headless_ui.hpp"
#include "support/loopback_server.hpp"
#include "support/silent_server.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The profile every scan here runs against. boot_image is the exact file name searched for, os
// holds the OS ids, and os_names gives display labels to only two of them, so ids 26 and 17 show
// up below as their bare id.
Device sheng_profile() {
    Device d = device_record("sheng");
    d.boot_image = "boot.img";
    d.os = {"27", "26", "17", "macos-27"};
    d.os_names = {{"27", "iPadOS 27.0.1"}, {"macos-27", "macOS 27.3"}};
    return d;
}

// Writes a file and sets its last-write time to `age` seconds before a fixed moment.
void put(const fs::path& path, int age, const std::string& text = "x") {
    // Parents are created first so a test can name a file at any depth in one call.
    fs::create_directories(path.parent_path());
    write_text(path, text);
    // Times are set from a fixed UTC day rather than from now, so the order of builds depends only
    // on age: a larger age is older, and a negative age lands after that day.
    const std::chrono::sys_seconds day{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
    const auto base = std::chrono::file_clock::from_sys(day);
    fs::last_write_time(path, base - std::chrono::seconds(age));
}

// Reduces builds to their label and their folder relative to the engine root, with forward
// slashes, so the expectations hold whatever the temporary path and platform separator are.
std::vector<std::pair<std::string, std::string>> labels_and_folders(const std::vector<LocalBuild>& builds,
                                                                    const fs::path& engine) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& b : builds)
        out.emplace_back(b.label, fs::path(b.folder).lexically_relative(engine).generic_string());
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(LocalBuilds, BothRootsNewestFirstOneEntryPerLabel) {
    TempDir engine;
    const fs::path images = engine / "sheng/images";
    const fs::path out = engine / "sheng/Tolvex/out/sheng";
    put(images / "ipados-27.0.1-old/boot.img", 50);        // same label as the newer one: dropped
    put(images / "ipados-27.1/boot.img", 10);              // "27" → its display name
    put(images / "macos-27.3/boot.img", 20);
    put(images / "my build/boot.img", 30);                 // no OS id: the folder name
    put(images / "x/deep/boot.img", 35);                   // the folder holding it, at any depth
    put(images / "ipados-26.4/boot.img", 40);
    // Build output: OS folder / release folder / boot / boot.img.
    put(out / "ipados-26.5/rel-2/boot/boot.img", 5);       // label "26" already taken by images
    put(out / "ipados-17.7/rel-1/boot/boot.img", 60);
    put(out / "ipados-17.7/rel-0/boot/boot.img", 70);      // older build of the same label
    put(images / "ipados-27.2/boot.IMG", 1);               // the name must match exactly

    // The scan covers both roots, keeps one entry per label and sorts newest first. For out builds
    // the folder reported is the release folder, two levels above boot.img.
    auto builds = scan_local_builds(sheng_profile(), engine.path());
    // The expected order follows the ages 10, 20, 30, 35, 40 and 60. The out build of age 5 is
    // newer than all of them, but it loses label 26 to the images entry of age 40, so here an
    // images entry keeps a label over a newer out build.
    EXPECT_EQ(labels_and_folders(builds, engine.path()),
              (Pairs{{"iPadOS 27.0.1", "sheng/images/ipados-27.1"},
                     {"macOS 27.3", "sheng/images/macos-27.3"},
                     {"my build", "sheng/images/my build"},
                     {"deep", "sheng/images/x/deep"},
                     {"26", "sheng/images/ipados-26.4"},
                     {"17", "sheng/Tolvex/out/sheng/ipados-17.7/rel-1"}}));
}

TEST(LocalBuilds, MissingRootsDepthAndOddFolders) {
    SKIP_ON_WINDOWS("a file name that is not UTF-8, and folder permissions");
    TempDir engine;
    // With neither root present the scan returns an empty list rather than failing.
    EXPECT_TRUE(scan_local_builds(sheng_profile(), engine.path()).empty());

    const fs::path images = engine / "sheng/images";
    put(images / "a/b/c/d/e/boot.img", 1);     // 5 levels below the root: found
    put(images / "a/b/c/d/e/f/boot.img", 2);   // 6 levels: out of reach
    put(images / "feeds/x/boot.img", 3);       // skipped folder name
    put(images / "bad\xff name/boot.img", 4);  // not UTF-8: empty label, the path kept
    auto builds = scan_local_builds(sheng_profile(), engine.path());
    // Two builds remain, the five-level one and the one with the unreadable name; the six-level
    // and feeds builds are not reported. Their order follows the ages 1 and 4.
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0].label, "e");
    EXPECT_EQ(builds[1].label, "");
    EXPECT_EQ(builds[1].folder, (images / "bad\xff name").string());
    // The summary still works on a folder whose name is not UTF-8. With no version.txt it falls
    // back to the dated form, as in the date case of SizeAndSummaryTexts.
    EXPECT_TRUE(local_build_summary(builds[1].folder).starts_with("bản ")) << local_build_summary(builds[1].folder);

#ifndef _WIN32
    if (geteuid() != 0) {  // root reads every folder
        put(images / "locked/ipados-27.1/boot.img", 0);
        // A folder with no permissions must be passed over without losing the other results, so
        // the count stays at two.
        fs::permissions(images / "locked", fs::perms::none);
        auto again = scan_local_builds(sheng_profile(), engine.path());
        // Permissions are restored right after the scan, before any check, so the temporary tree
        // can be removed.
        fs::permissions(images / "locked", fs::perms::owner_all);
        EXPECT_EQ(again.size(), 2u);
    }
#endif
}

TEST(LocalBuilds, RefreshSelectsTheFirstEntryOrNone) {
    TempDir engine;
    AppState app;
    app.profiles = {sheng_profile()};
    app.engine_dir = engine.path();
    // A stale selection index. Refreshing with no builds must clear it rather than keep pointing
    // past the end.
    app.selected_local_build = 3;
    refresh_local_builds(app);
    EXPECT_TRUE(app.local_builds.empty());
    EXPECT_FALSE(app.selected_local_build.has_value());

    put(engine / "sheng/images/ipados-27.1/boot.img", 1);
    put(engine / "sheng/images/macos-27.3/boot.img", 2);
    refresh_local_builds(app);
    EXPECT_EQ(app.local_builds.size(), 2u);
    // With builds present, the first and newest one is selected.
    EXPECT_EQ(app.selected_local_build, std::optional<std::size_t>(0));
}

TEST(BuildsCard, LocalOnlyListAndLocalCopies) {
    const std::vector<LocalBuild> local = {
        {"iPadOS 27.0.1", "/e/sheng/images/ipados-27.1"},
        {"old", "/e/sheng/images/ipados-27.1-old"},  // contains a server profile: listed nowhere
        {"macOS 27.3", "/e/sheng/images/macos-27.3"},
        {"odd", "/e/sheng/images/\xff-odd"},
    };
    // Server profiles are folder names. The local list mixes an exact match, a longer name
    // containing one, and builds with no server counterpart.
    const std::vector<std::string> server = {"ipados-27.1", "ipados-26.4"};
    std::vector<std::size_t> listed;
    // Each call returns the next local-only index at or after its start, so the loop restarts one
    // past the last hit to list them all.
    for (auto at = next_local_only_build(local, server, 0); at; at = next_local_only_build(local, server, *at + 1))
        listed.push_back(*at);
    EXPECT_EQ(listed, (std::vector<std::size_t>{2, 3}));
    // Without an index every local build stands on its own.
    EXPECT_EQ(next_local_only_build(local, {}, 1), std::optional<std::size_t>(1));
    // A start equal to the list's size gives no result.
    EXPECT_EQ(next_local_only_build(local, server, 4), std::nullopt);

    struct Case {
        std::string profile;
        std::optional<std::size_t> copy;
    };
    // Several components must appear together, as in images/macos-27.3. 27.1 alone is only part of
    // a component, and ipados-26.4 has no local folder at all.
    const Case cases[] = {
        {"ipados-27.1", 0},
        {"ipados-27", std::nullopt},    // a prefix of a component is no match
        {"images/macos-27.3", 2},       // several components
        {"27.1", std::nullopt},
        {"ipados-26.4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(local_copy_of(local, c.profile), c.copy) << c.profile;
}

TEST(BuildsCard, SizeAndSummaryTexts) {
    // A build with no files shows a size of 0.0 GB.
    Build b{"27", "ipados-27.1", "2026-03-04", {}};
    EXPECT_EQ(server_build_subtitle(b), "2026-03-04 · 0.0 GB");
    b.files = {{"boot", "p/boot.img", 1'000'000'000, ""}, {"root", "p/root.img", 234'567'890, ""}};
    // Sizes are summed and shown in decimal gigabytes with one decimal: 1,000,000,000 +
    // 234,567,890 bytes is 1.23 GB, printed as 1.2.
    EXPECT_EQ(server_build_subtitle(b), "2026-03-04 · 1.2 GB");

    using std::chrono::sys_days;
    using namespace std::chrono;
    // The date is the UTC calendar day, so one minute before midnight on a leap day still gives
    // that day.
    EXPECT_EQ(utc_date_text(sys_days{year{2024} / 2 / 29} + 23h + 59min), "2024-02-29");
    // A moment before the Unix epoch is printed as the epoch's own day.
    EXPECT_EQ(utc_date_text(sys_days{year{1969} / 12 / 31}), "1970-01-01");

    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> version;
        std::vector<const char*> dated;  // files given the date 2026-02-28 (plus later ones)
        std::string summary;
    };
    // version.txt is trimmed and prefixed with v, and a blank file counts as no version. The date
    // comes from the first file in each dated list. With neither a version nor a date, the
    // unknown-version text is shown.
    const Case cases[] = {
        {"both", " 1.4.2\n", {"boot.img"}, "v1.4.2 · 2026-02-28"},
        {"blank", " \t\n", {}, "chưa rõ phiên bản"},
        {"date", std::nullopt, {"boot/boot.img"}, "bản 2026-02-28"},
        {"version", "2", {}, "v2"},
        {"manifest", std::nullopt, {"package.manifest.json", "boot.img"}, "bản 2026-02-28"},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        if (c.version) write_text(folder / "version.txt", *c.version);
        // 3600 seconds before the fixed midnight falls on the preceding UTC day, which is the date
        // the expected summaries show.
        int age = 3600;
        for (const char* f : c.dated) {
            put(folder / f, age);
            age = -86400 * 10;  // later files are ten days newer: only the first one counts
        }
        EXPECT_EQ(local_build_summary(folder), c.summary) << c.name;
    }
    // A version.txt that cannot be read (here a folder) leaves the version out.
    fs::create_directories(dir / "unreadable/version.txt");
    EXPECT_EQ(local_build_summary(dir / "unreadable"), "chưa rõ phiên bản");
}

// apply_switch_exclusivity takes both switches' values from before the click and rewrites the
// after values, so that turning one on switches the other off. It returns true only when
// SingleBoot was the one turned on.
TEST(InstallOptions, SwitchingOneOnTurnsTheOtherOff) {
    struct Case {
        bool single_before, multi_before, single, multi;  // before and after the click
        bool single_after, multi_after, single_turned_on;
    };
    const Case cases[] = {
        {false, true, true, true, true, false, true},     // SingleBoot on while MultiBoot on
        {true, false, true, true, false, true, false},    // MultiBoot on while SingleBoot on
        {false, true, false, false, false, false, false}, // MultiBoot off: both may be off
        {true, false, false, false, false, false, false}, // SingleBoot off
        {false, false, true, true, false, true, false},   // both on in one frame: MultiBoot wins
        {false, true, false, true, false, true, false},   // nothing changed
    };
    for (const auto& c : cases) {
        // These are copies, because the function writes the settled values back through its last
        // two arguments.
        bool single = c.single, multi = c.multi;
        EXPECT_EQ(apply_switch_exclusivity(c.single_before, c.multi_before, single, multi), c.single_turned_on);
        EXPECT_EQ(single, c.single_after);
        EXPECT_EQ(multi, c.multi_after);
    }
}

TEST(WipeWindow, SentenceNamesThePartition) {
    // Only the partition named userdata gets the data-loss warning. Any other name is quoted in
    // the sentence about overwriting that partition.
    EXPECT_EQ(wipe_sentence("userdata"), "Ghi ảnh root sẽ XOÁ toàn bộ dữ liệu Android (ảnh, app, tài khoản).");
    EXPECT_EQ(wipe_sentence("tolvex"), "Ghi đè phân vùng 'tolvex'. Android không bị đụng tới.");
}

// Adds a colour check to the Headless fixture, whose frame and click helpers the tests below use.
class InstallActionsUi : public Headless {
protected:
    // Whether the last frame painted anything in exactly this colour.
    static bool painted(Rgba colour) {
        // Vertex colours of the last frame's draw data are compared with the packed colour
        // exactly. A colour used by one element alone therefore shows whether that element was
        // drawn.
        const ImU32 wanted = to_imu32(colour);
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
                if (v.col == wanted) return true;
        return false;
    }
};

TEST_F(InstallActionsUi, OnlyTheExactWordEnablesWipeAndInstall) {
    // A wrong case, a leading or trailing space, a missing letter and an extra letter must each
    // leave the wipe button disabled.
    for (const std::string typed : {"", "xoa", " XOA", "XOA ", "XO", "XOAX", "XOA"}) {
        bool cancel = false, confirm = false;
        ImRect wipe;
        auto body = [&] {
            draw_wipe_confirm_buttons(cancel, confirm, typed);
            // The rectangle of the last item the buttons draw, which this test treats as the wipe
            // button.
            wipe = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        };
        // A first frame lays the buttons out, so the click has a position to aim at.
        frame(body);
        click(wipe.GetCenter(), body);
        EXPECT_EQ(confirm, typed == "XOA") << '"' << typed << '"';
        // Clicking the wipe button must never set cancel.
        EXPECT_FALSE(cancel);
    }
}

TEST_F(InstallActionsUi, TheUserdataWarningFollowsTheSwitches) {
    TempDir engine;
    AppState app;
    app.profiles = {sheng_profile()};
    app.profiles[0].root_partition = "userdata";
    app.engine_dir = engine.path();
    // The warning is the card's only red.
    auto warning_shown = [&] {
        frame([&] { draw_options_card(app, 200.0f); });
        return painted(palette::kError);
    };
    // The warning needs both a userdata root partition and MultiBoot. Turning MultiBoot off, or
    // naming another partition, each hides it.
    EXPECT_TRUE(warning_shown());
    app.multi_boot = false;
    EXPECT_FALSE(warning_shown());
    app.profiles[0].root_partition = "tolvex";
    app.multi_boot = true;
    EXPECT_FALSE(warning_shown());
}

TEST_F(InstallActionsUi, KhoiDongNeedsABootImageWithinThreeLevels) {
    TempDir engine;
    AppState app;
    app.profiles = {sheng_profile()};
    app.engine_dir = engine.path();
    app.single_boot = true;
    app.multi_boot = false;
    // An enabled accent button is painted in the accent itself; a disabled one is faded.
    auto enabled_button = [&](const fs::path& folder) {
        frame([&] { draw_install_buttons(app, true, folder); });
        return painted(palette::kAccent);
    };
    // The image must sit at most three folder levels below the chosen folder. three/a/b/c holds it
    // at depth three and four/a/b/c/d at depth four. boot.IMG does not count, because the name is
    // compared exactly.
    put(engine / "three/a/b/c/boot.img", 1);
    put(engine / "four/a/b/c/d/boot.img", 1);
    put(engine / "other/a/boot.IMG", 1);
    EXPECT_TRUE(enabled_button(engine / "three"));
    EXPECT_FALSE(enabled_button(engine / "four"));
    EXPECT_FALSE(enabled_button(engine / "other"));
    // A folder that does not exist disables the button rather than failing.
    EXPECT_FALSE(enabled_button(engine / "missing"));
    app.single_boot = false;  // "Cài" needs no image
    EXPECT_TRUE(enabled_button(engine / "missing"));
}

namespace {

// A minimal index: one build of OS 27 with one boot file, enough for a Loaded state with a single
// entry.
const char* kIndex =
    "[[build]]\nos = \"27\"\nprofile = \"ipados-27.1\"\ndate = \"2026-03-04\"\n"
    "[[build.files]]\nkind = \"boot\"\npath = \"ipados-27.1/boot.img\"\nsize = 5\nsha256 = \"ab\"\n";

// Returns the error text only for the Failed state, so a test can tell a failure from any other
// state.
std::optional<std::string> failed_text(const IndexFetch& state) {
    if (const auto* f = std::get_if<index_fetch::Failed>(&state)) return f->text;
    return std::nullopt;
}

}  // namespace

TEST(ServerData, AFetchStoresItsResultOnlyWhileItIsTheCurrentOne) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    write_text(root / "sheng/index.toml", kIndex);
    // A TOML table header missing its closing bracket, so that parsing fails.
    write_text(root / "bad/index.toml", "[[build]\nos = 1\n");
    LoopbackServer server(root.path());
    auto index = std::make_shared<Shared<IndexFetch>>();
    auto ui = std::make_shared<UiContext>();

    // The worker runs on the test thread here. It stores its result only when the state is Loading
    // with the same ticket it was given.
    index->value = index_fetch::Loading{7};
    index_fetch_worker(server.base(), "sheng", index, ui, 7);
    const auto* loaded = std::get_if<index_fetch::Loaded>(&index->value);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->index.build.size(), 1u);
    EXPECT_EQ(loaded->index.build[0].profile, "ipados-27.1");
    // A stored result also asks the UI for a repaint, which time_until_frame then reports.
    EXPECT_TRUE(ui->time_until_frame(UiContext::Clock::now()).has_value()) << "no repaint requested";

    // The profile changed meanwhile (Idle), or a newer fetch runs: the old result is dropped.
    index->value = index_fetch::Idle{};
    // The state is Idle, so the result of ticket 8 is dropped.
    index_fetch_worker(server.base(), "sheng", index, ui, 8);
    EXPECT_TRUE(std::holds_alternative<index_fetch::Idle>(index->value));
    index->value = index_fetch::Loading{10};
    // Ticket 9 finishes while ticket 10 is current, so the newer Loading state stays.
    index_fetch_worker(server.base(), "sheng", index, ui, 9);
    ASSERT_TRUE(std::holds_alternative<index_fetch::Loading>(index->value));
    EXPECT_EQ(std::get<index_fetch::Loading>(index->value).ticket, 10u);

    // Failures carry the client's text.
    index->value = index_fetch::Loading{11};
    // No index exists at this path. The fetch fails, and its text begins with the client's message
    // naming the full address.
    index_fetch_worker(server.base(), "missing", index, ui, 11);
    auto text = failed_text(index->value);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Không tải được " + server.base() + "/missing/index.toml")) << *text;
    index->value = index_fetch::Loading{12};
    // The file is served but does not parse. The text names the address, followed by the parse
    // error.
    index_fetch_worker(server.base(), "bad", index, ui, 12);
    text = failed_text(index->value);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(server.base() + "/bad/index.toml lỗi: ")) << *text;
}

TEST(ServerData, StartIndexFetchShowsLoadingAtOnceThenTheIndex) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    write_text(root / "sheng/index.toml", kIndex);
    LoopbackServer server(root.path());
    AppState app;
    app.profiles = {sheng_profile()};
    app.server = server.base();
    app.ui = std::make_shared<UiContext>();
    // Starting the fetch sets a state other than Idle before returning, while the download runs on
    // its own thread.
    start_index_fetch(app);
    {
        // The worker thread writes this value, so each read takes the mutex.
        std::lock_guard lock(app.index->mutex);
        EXPECT_FALSE(std::holds_alternative<index_fetch::Idle>(app.index->value));
    }
    bool loaded = false;
    // Polls for up to 300 × 50 ms, about 15 seconds.
    for (int i = 0; i < 300 && !loaded; ++i) {
        {
            std::lock_guard lock(app.index->mutex);
            loaded = std::holds_alternative<index_fetch::Loaded>(app.index->value);
        }
        if (!loaded) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(loaded);
}

TEST(ServerData, TheCatalogueCacheIsReplacedOnlyAfterAGoodRead) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    // A good catalogue with one entry written as an object and one as an array; the check below
    // counts them as two entries.
    const std::string good = "{\"pipa\": {\"name\": \"Pad 6\", \"soc\": \"SM8250\"},\n \"x\": [\"X\", \"S\"]}\n";
    write_text(root / "catalog/catalog.json", good);
    write_text(root / "broken/catalog/catalog.json", "{\"pipa\": {\"name\": ");
    write_text(root / "notutf8/catalog/catalog.json", "{\"pipa\": {\"name\": \"\xff\"}}");
    LoopbackServer server(root.path());

    TempDir engine;
    const fs::path cache = engine / "catalog-cache.json";
    const std::string old = "{\"old\": {\"name\": \"Old\"}}";
    auto catalog = std::make_shared<Shared<Catalog>>();
    // Each case starts from the same old file and one-entry map, so any change comes from that
    // case alone.
    auto reset = [&] {
        write_text(cache, old);
        catalog->value = {{"old", CatalogEntry{"Old"}}};
    };
    // Bad replies leave both the map and the file as they were.
    for (const std::string& setting :
         {server.base() + "/missing/dl", server.base() + "/broken", server.base() + "/notutf8",
          server.base() + "/m/truncate", std::string("")}) {
        reset();
        // Each of these settings fails in its own way: a missing file, cut-off JSON, a byte that
        // is not UTF-8, the truncate path, and an empty setting.
        catalog_refresh_worker(setting, cache, catalog);
        EXPECT_EQ(read_text(cache), old) << setting;
        ASSERT_EQ(catalog->value.size(), 1u) << setting;
        EXPECT_TRUE(catalog->value.contains("old"));
    }
    // The engine folder must hold only the cache file, so a failed attempt leaves no temporary
    // file beside it.
    EXPECT_EQ(fs::directory_iterator(engine.path())->path(), cache) << "a temporary file was left behind";

    // A good one: "/dl" is dropped from the address, the file holds the text byte for byte.
    reset();
    // The setting ends in /dl, but the request goes to /catalog/catalog.json at the server's root.
    catalog_refresh_worker(server.base() + "/dl", cache, catalog);
    EXPECT_EQ(read_text(cache), good);
    ASSERT_EQ(catalog->value.size(), 2u);
    EXPECT_EQ(catalog->value.at("pipa").name, "Pad 6");
    EXPECT_EQ(server.requests().back(), "/catalog/catalog.json");
    // After a good write, the cache is still the folder's only file.
    EXPECT_EQ(std::distance(fs::directory_iterator(engine.path()), fs::directory_iterator()), 1);
}

TEST_F(InstallActionsUi, TheColumnKeepsDrawingWhileTheServerDoesNotAnswer) {
    // The silent server takes connections but never replies.
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    TempDir engine;
    put(engine / "sheng/images/ipados-27.1/boot.img", 1);
    AppState app;
    app.profiles = {sheng_profile()};
    app.engine_dir = engine.path();
    app.server = "http://127.0.0.1:" + std::to_string(silent.port());
    // ui_ comes from the Headless fixture.
    app.ui = ui_;
    refresh_local_builds(app);
    const ImRect column(ImVec2(16, 16), ImVec2(1264, 784));
    // Copies the state under the mutex, because the fetch thread may write it.
    auto state = [&] {
        std::lock_guard lock(app.index->mutex);
        return app.index->value;
    };
    // The test starts no fetch itself. After five frames the state is Loading, so drawing the
    // column started it, and every frame returned while the request hung.
    for (int i = 0; i < 5; ++i) frame([&] { draw_work_column(app, ImVec2(10, 8), column, true); });
    EXPECT_TRUE(std::holds_alternative<index_fetch::Loading>(state()));

    // The fetch ends only when the server hangs up, then with an error.
    silent.hang_up();
    // Closing the connection ends the request, which the worker records as Failed. The wait allows
    // up to 600 × 50 ms, about 30 seconds.
    for (int i = 0; i < 600 && std::holds_alternative<index_fetch::Loading>(state()); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(failed_text(state()).has_value());
}
