// The application record: its start-up state, and the arguments a child task gets.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "gui/app.hpp"
#include "gui/toolkit/fonts.hpp"
#include "platform/files.hpp"
#include "support/harness.hpp"
#include "support/headless_ui.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::TempDir;

namespace {

// Polls `holds` until it is true or `limit` (a hang guard) has passed.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // holds runs first, so a condition already true returns at once. The limit is checked only
    // after a failed check, every 5 ms, so a limit of 300 ms means the condition was false on
    // every check for that long.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST_F(Headless, CreateAppStartsWithItsInitialValuesAndTheCachedCatalogue) {
    TempDir engine;
    // One catalogue entry, so a size of 1 below shows that the cache was read.
    ASSERT_TRUE(write_file(engine.path() / "catalog-cache.json", R"({"pipa": {"name": "Pad 6", "soc": "SM8250"}})"));
    // Spaces only: the assertion below expects such a server setting to become an empty server.
    ASSERT_TRUE(write_file(engine.path() / "config.toml", "server = \"   \"\n"));
    std::vector<Device> profiles(2);
    profiles[0].id = "first";
    // profiles[1] keeps a default id; only the first selection matters here.
    auto app = create_app(AppSetup{profiles, engine.path(), ui_, std::nullopt});
    EXPECT_EQ(app->selected_profile, 0u);
    EXPECT_EQ(app->page, Page::Install);
    EXPECT_TRUE(app->install.multi_boot);
    EXPECT_FALSE(app->install.single_boot);
    EXPECT_FLOAT_EQ(app->install.status_content_height, 220.0f);
    EXPECT_FALSE(app->install.pending_install.has_value());
    EXPECT_TRUE(std::holds_alternative<index_fetch::Idle>(app->index->value));
    EXPECT_TRUE(std::holds_alternative<watch::NoDevice>(app->device_watch->value));
    EXPECT_EQ(app->server, "");  // a blank setting is no server
    // The cache is read off the window thread, and a frame is asked for once it is in.
    EXPECT_TRUE(eventually([&] {
        // The catalogue is filled on another thread, so it is read only under its mutex.
        std::lock_guard lock(app->catalog->mutex);
        return app->catalog->value.size() == 1;
    }));
    EXPECT_EQ(app->catalog->value.at("pipa").name, "Pad 6");
    EXPECT_TRUE(ui_->time_until_frame(UiContext::Clock::now()).has_value());
    EXPECT_EQ(ImGui::GetIO().FontDefault, font(Family::Proportional, kBodySize));
}

TEST_F(Headless, ADamagedCatalogueCacheGivesAnEmptyCatalogueAndStaysAsItWas) {
    TempDir engine;
    // The outer object is never closed, so the cache cannot be parsed.
    const std::string damaged = "{\"pipa\": [1, 2, 3, 4, 5]";
    ASSERT_TRUE(write_file(engine.path() / "catalog-cache.json", damaged));
    auto app = create_app(AppSetup{{}, engine.path(), ui_, std::nullopt});
    // EXPECT_FALSE over a 300 ms wait: the catalogue must stay empty on every check for that whole
    // time.
    EXPECT_FALSE(eventually([&] {
        std::lock_guard lock(app->catalog->mutex);
        return !app->catalog->value.empty();
    }, std::chrono::milliseconds(300)));
    EXPECT_EQ(app->server, "");
    // The damaged file is neither rewritten nor removed.
    EXPECT_EQ(read_file(engine.path() / "catalog-cache.json").value_or(""), damaged);
}

TEST(TaskArguments, DeviceAndEngineFolderFollowTheTasksOwnArguments) {
    SKIP_ON_WINDOWS("an engine folder name that is not UTF-8 (Windows paths are UTF-16)");
    AppState app;
    app.profiles.resize(2);
    app.profiles[0].id = "sheng";
    app.profiles[1].id = "pipa";
    app.selected_profile = 1;
    // The trailing byte 0xFF cannot start a UTF-8 character.
    app.engine_dir = "/home/u/Engine \xff";
    // The task's own arguments come first, then `--device` with the selected profile's id (index
    // 1, pipa) and `--dir` with the folder, whose invalid byte becomes the replacement character's
    // UTF-8 bytes.
    EXPECT_EQ(task_arguments(app, {"install", "--from", "/b/x"}),
              (std::vector<std::string>{"install", "--from", "/b/x", "--device", "pipa", "--dir",
                                        "/home/u/Engine \xEF\xBF\xBD"}));
    // The line shown for a task joins its arguments with spaces after the prefix "» brenvik ".
    EXPECT_EQ(echo_line(task_arguments(app, {"doctor"})), "» brenvik doctor --device pipa --dir /home/u/Engine \xEF\xBF\xBD");
}
