// The install page's work column: local builds on real folder trees, the builds card's lists and
// texts, and a column that keeps drawing while the server does not answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "gui/install/work_column.hpp"
#include "gui/workers/local_builds.hpp"
#include "support/build_tree.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/headless_ui.hpp"
#include "support/silent_server.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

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

    auto builds = scan_local_builds(sheng_profile(), engine.path());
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
    EXPECT_TRUE(scan_local_builds(sheng_profile(), engine.path()).empty());

    const fs::path images = engine / "sheng/images";
    put(images / "a/b/c/d/e/boot.img", 1);     // 5 levels below the root: found
    put(images / "a/b/c/d/e/f/boot.img", 2);   // 6 levels: out of reach
    put(images / "feeds/x/boot.img", 3);       // skipped folder name
    put(images / "bad\xff name/boot.img", 4);  // not UTF-8: empty label, the path kept
    auto builds = scan_local_builds(sheng_profile(), engine.path());
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0].label, "e");
    EXPECT_EQ(builds[1].label, "");
    EXPECT_EQ(builds[1].folder, (images / "bad\xff name").string());
    EXPECT_TRUE(local_build_summary(builds[1].folder).starts_with("bản ")) << local_build_summary(builds[1].folder);

#ifndef _WIN32
    if (geteuid() != 0) {  // root reads every folder
        put(images / "locked/ipados-27.1/boot.img", 0);
        fs::permissions(images / "locked", fs::perms::none);
        auto again = scan_local_builds(sheng_profile(), engine.path());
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
    app.install.selected_local_build = 3;
    refresh_local_builds(app);
    EXPECT_TRUE(app.install.local_builds.empty());
    EXPECT_FALSE(app.install.selected_local_build.has_value());

    put(engine / "sheng/images/ipados-27.1/boot.img", 1);
    put(engine / "sheng/images/macos-27.3/boot.img", 2);
    refresh_local_builds(app);
    EXPECT_EQ(app.install.local_builds.size(), 2u);
    EXPECT_EQ(app.install.selected_local_build, std::optional<std::size_t>(0));
}

TEST(BuildsCard, LocalOnlyListAndLocalCopies) {
    const std::vector<LocalBuild> local = {
        {"iPadOS 27.0.1", "/e/sheng/images/ipados-27.1"},
        {"old", "/e/sheng/images/ipados-27.1-old"},  // contains a server profile: listed nowhere
        {"macOS 27.3", "/e/sheng/images/macos-27.3"},
        {"odd", "/e/sheng/images/\xff-odd"},
    };
    const std::vector<std::string> server = {"ipados-27.1", "ipados-26.4"};
    std::vector<std::size_t> listed;
    for (auto at = next_local_only_build(local, server, 0); at; at = next_local_only_build(local, server, *at + 1))
        listed.push_back(*at);
    EXPECT_EQ(listed, (std::vector<std::size_t>{2, 3}));
    // Without an index every local build stands on its own.
    EXPECT_EQ(next_local_only_build(local, {}, 1), std::optional<std::size_t>(1));
    EXPECT_EQ(next_local_only_build(local, server, 4), std::nullopt);

    struct Case {
        std::string profile;
        std::optional<std::size_t> copy;
    };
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
    Build b{"27", "ipados-27.1", "2026-03-04", {}};
    EXPECT_EQ(server_build_subtitle(b), "2026-03-04 · 0.0 GB");
    b.files = {{"boot", "p/boot.img", 1'000'000'000, ""}, {"root", "p/root.img", 234'567'890, ""}};
    EXPECT_EQ(server_build_subtitle(b), "2026-03-04 · 1.2 GB");

    using std::chrono::sys_days;
    using namespace std::chrono;
    EXPECT_EQ(utc_date_text(sys_days{year{2024} / 2 / 29} + 23h + 59min), "2024-02-29");
    EXPECT_EQ(utc_date_text(sys_days{year{1969} / 12 / 31}), "1970-01-01");

    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> version;
        std::vector<const char*> dated;  // files given the date 2026-02-28 (plus later ones)
        std::string summary;
    };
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

namespace {

std::optional<std::string> failed_text(const IndexFetch& state) {
    if (const auto* f = std::get_if<index_fetch::Failed>(&state)) return f->text;
    return std::nullopt;
}

}  // namespace

class WorkColumnUi : public Headless {};

TEST_F(WorkColumnUi, TheColumnKeepsDrawingWhileTheServerDoesNotAnswer) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    TempDir engine;
    put(engine / "sheng/images/ipados-27.1/boot.img", 1);
    AppState app;
    app.profiles = {sheng_profile()};
    app.engine_dir = engine.path();
    app.server = "http://127.0.0.1:" + std::to_string(silent.port());
    app.ui = ui_;
    refresh_local_builds(app);
    const ImRect column(ImVec2(16, 16), ImVec2(1264, 784));
    auto state = [&] {
        std::lock_guard lock(app.index->mutex);
        return app.index->value;
    };
    for (int i = 0; i < 5; ++i) frame([&] { draw_work_column(app, ImVec2(10, 8), column, true); });
    EXPECT_TRUE(std::holds_alternative<index_fetch::Loading>(state()));

    // The fetch ends only when the server hangs up, then with an error.
    silent.hang_up();
    for (int i = 0; i < 600 && std::holds_alternative<index_fetch::Loading>(state()); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(failed_text(state()).has_value());
}

namespace {

ImGuiWindow* builds_body() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("builds_card") != std::string_view::npos && w->Active &&
            std::string_view(w->Name).find("server_builds") == std::string_view::npos)
            return w;
    return nullptr;
}

}  // namespace

// Three local builds fill the card's 200 points: the server's state below them is still reached,
// by scrolling the card's body with the wheel.
TEST_F(WorkColumnUi, LocalBuildsThatFillTheCardLeaveTheServersBuildsReachable) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    LoopbackServer server(root.path() / "srv");
    TempDir engine;
    for (const char* name : {"one", "two", "three"}) put(engine / "sheng/images" / name / "boot.img", 1);
    AppState app;
    app.profiles = {sheng_profile()};
    app.engine_dir = engine.path();
    app.server = server.base() + "/dl";
    app.ui = ui_;
    refresh_local_builds(app);
    ASSERT_EQ(app.install.local_builds.size(), 3u);
    const ImRect column(ImVec2(16, 16), ImVec2(1264, 784));
    auto body = [&] { draw_work_column(app, ImVec2(10, 8), column, true); };
    auto set_index = [&](IndexFetch state) {
        std::lock_guard lock(app.index->mutex);
        app.index->value = std::move(state);
    };

    // Server builds add their rows to the body instead of being left out.
    set_index(index_fetch::Loaded{});
    for (int i = 0; i < 3; ++i) frame(body);
    ASSERT_NE(builds_body(), nullptr);
    const float without = builds_body()->ContentSize.y;
    Index three;
    for (const char* os : {"a", "b", "c"}) three.build.push_back(Build{os, std::string("srv-") + os, "2026-01-01", {}});
    set_index(index_fetch::Loaded{three});
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_GE(builds_body()->ContentSize.y - without, 3 * 40.0f);

    // A failed fetch: the wheel brings "Thử lại" into view, and a click on it fetches again.
    set_index(index_fetch::Failed{"Không tải được danh sách"});
    for (int i = 0; i < 3; ++i) frame(body);
    ImGuiWindow* card = builds_body();
    ASSERT_GT(card->ScrollMax.y, 0.0f);
    const ImVec2 inside = card->Pos + ImVec2(40, card->Size.y / 2);
    mouse(inside, false);
    frame(body);
    ImGui::GetIO().MouseWheel = -20.0f;
    frame(body);
    frame(body);
    EXPECT_FLOAT_EQ(card->Scroll.y, card->ScrollMax.y);
    click(card->Pos + ImVec2(30, card->Size.y - 18), body);
    for (int i = 0; i < 6000 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/dl/sheng/index.toml"});
}
