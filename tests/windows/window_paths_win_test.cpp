// The window's install page with its engine folder under a Vietnamese name, under Wine: the build
// is found with its version, and the builds card's "Cài" and "Khởi động" start tasks whose
// arguments name the folder and the image exactly, with Windows separators.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <thread>

#include "gui/app.hpp"
#include "gui/install/install_actions.hpp"
#include "gui/install/work_column.hpp"
#include "gui/toolkit/widgets.hpp"
#include "gui/workers/local_builds.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/windows_text.hpp"
#include "support/harness.hpp"
#include "support/headless_ui.hpp"

using namespace brenvik;
using namespace brenvik::gui;
namespace fs = std::filesystem;

namespace {

// Started as a window task by the tests below, this program only prints the arguments it got.
const bool kEchoOnly = [] {
    if (!std::getenv("BRENVIK_TEST_ECHO_ARGS")) return false;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string out;
    for (int i = 1; i < count; ++i) out += "[" + to_utf8(args[i]) + "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    ExitProcess(0);
    return true;
}();

class WindowPaths : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        engine_ = t_.path() / path_from_utf8("Thư mục") / "Engine";
        // A release folder of the build output: its boot image in boot/, its version beside.
        build_ = engine_ / "sheng" / "Tolvex" / "out" / "sheng" / "ipados-27.1" / "release";
        fs::create_directories(build_ / "boot");
        ASSERT_TRUE(write_file(build_ / "version.txt", "1.2\n").has_value());
        ASSERT_TRUE(write_file(build_ / "boot" / "boot.img", "boot").has_value());
        profile_.id = "sheng";
        profile_.boot_image = "boot.img";
        profile_.os = {"27"};
        app_.profiles = {profile_};
        app_.engine_dir = engine_;
        app_.ui = ui_;
    }

    // The accent-filled button of the builds card ("Cài" or "Khởi động"): the only thing in the
    // accent colour in the column's top row.
    std::optional<ImVec2> install_button() {
        const ImU32 accent = to_imu32(palette::kAccent);
        ImRect box(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
                if (v.col == accent && v.pos.y < kColumn.Min.y + 236.0f)
                    box.Add(v.pos);
        if (box.Min.x > box.Max.x) return std::nullopt;
        return box.GetCenter();
    }

    // Draws the work column as the window does, clicks the builds card's button, then waits for
    // the task to end; gives the log.
    std::string click_and_wait() {
        auto body = [&] { draw_work_column(app_, ImVec2(10, 8), kColumn, true); };
        mouse(ImVec2(0, 0), false);  // a hovered button has another colour
        for (int i = 0; i < 3; ++i) frame(body);
        const auto button = install_button();
        EXPECT_TRUE(button.has_value());
        if (!button) return {};
        SetEnvironmentVariableW(L"BRENVIK_TEST_ECHO_ARGS", L"1");
        click(*button, body);
        SetEnvironmentVariableW(L"BRENVIK_TEST_ECHO_ARGS", nullptr);
        for (int i = 0; i < 600 && task_running(*app_.task); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the end line follows the output
        std::lock_guard lock(app_.log->mutex);
        return app_.log->text;
    }

    const ImRect kColumn{ImVec2(16, 16), ImVec2(1264, 784)};
    test::TempDir t_;
    fs::path engine_, build_;
    Device profile_;
    AppState app_;
};

}  // namespace

TEST_F(WindowPaths, ANonAsciiEngineFolderReachesTheInstallAndBootCommands) {
    const auto builds = scan_local_builds(profile_, engine_);
    ASSERT_EQ(builds.size(), 1u);
    const std::string folder = utf8_of_path(build_);
    EXPECT_EQ(builds[0].folder, folder);
    EXPECT_TRUE(local_build_summary(path_from_utf8(builds[0].folder)).starts_with("v1.2 · ")) << builds[0].folder;

    const std::string tail = "[--device]\n[sheng]\n[--dir]\n[" + utf8_of_path(engine_) + "]\n";
    refresh_local_builds(app_);
    app_.install.single_boot = false;
    app_.install.multi_boot = false;
    std::string log = click_and_wait();
    EXPECT_NE(log.find("[install]\n[--from]\n[" + folder + "]\n[--skip-root]\n" + tail), std::string::npos) << log;
    clear_log(*app_.log);
    app_.install.single_boot = true;
    const std::string image = folder + "\\boot\\boot.img";
    log = click_and_wait();
    EXPECT_NE(log.find("[boot]\n[--image]\n[" + image + "]\n" + tail), std::string::npos) << log;
}
