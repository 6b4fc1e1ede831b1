// The install actions: the exclusive boot switches and the userdata warning, the buttons of a
// build folder, and the wipe confirmation.
#include <gtest/gtest.h>

#include <string>

#include "gui/install/install_actions.hpp"
#include "support/build_tree.hpp"
#include "support/harness.hpp"
#include "support/headless_ui.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::test;
namespace fs = std::filesystem;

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
        bool single = c.single, multi = c.multi;
        EXPECT_EQ(apply_switch_exclusivity(c.single_before, c.multi_before, single, multi), c.single_turned_on);
        EXPECT_EQ(single, c.single_after);
        EXPECT_EQ(multi, c.multi_after);
    }
}

TEST(WipeWindow, SentenceNamesThePartition) {
    EXPECT_EQ(wipe_sentence("userdata"), "Ghi ảnh root sẽ XOÁ toàn bộ dữ liệu Android (ảnh, app, tài khoản).");
    EXPECT_EQ(wipe_sentence("tolvex"), "Ghi đè phân vùng 'tolvex'. Android không bị đụng tới.");
}

class InstallActionsUi : public Headless {
protected:
    // Whether the last frame painted anything in exactly this colour.
    static bool painted(Rgba colour) {
        const ImU32 wanted = to_imu32(colour);
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
                if (v.col == wanted) return true;
        return false;
    }
};

TEST_F(InstallActionsUi, OnlyTheExactWordEnablesWipeAndInstall) {
    for (const std::string typed : {"", "xoa", " XOA", "XOA ", "XO", "XOAX", "XOA"}) {
        bool cancel = false, confirm = false;
        ImRect wipe;
        auto body = [&] {
            draw_wipe_confirm_buttons(cancel, confirm, typed);
            wipe = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        };
        frame(body);
        click(wipe.GetCenter(), body);
        EXPECT_EQ(confirm, typed == "XOA") << '"' << typed << '"';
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
    EXPECT_TRUE(warning_shown());
    app.install.multi_boot = false;
    EXPECT_FALSE(warning_shown());
    app.profiles[0].root_partition = "tolvex";
    app.install.multi_boot = true;
    EXPECT_FALSE(warning_shown());
}

TEST_F(InstallActionsUi, KhoiDongNeedsABootImageWithinThreeLevels) {
    TempDir engine;
    AppState app;
    app.profiles = {sheng_profile()};
    app.engine_dir = engine.path();
    app.install.single_boot = true;
    app.install.multi_boot = false;
    // An enabled accent button is painted in the accent itself; a disabled one is faded.
    auto enabled_button = [&](const fs::path& folder) {
        frame([&] { draw_install_buttons(app, true, folder); });
        return painted(palette::kAccent);
    };
    put(engine / "three/a/b/c/boot.img", 1);
    put(engine / "four/a/b/c/d/boot.img", 1);
    put(engine / "other/a/boot.IMG", 1);
    EXPECT_TRUE(enabled_button(engine / "three"));
    EXPECT_FALSE(enabled_button(engine / "four"));
    EXPECT_FALSE(enabled_button(engine / "other"));
    EXPECT_FALSE(enabled_button(engine / "missing"));
    app.install.single_boot = false;  // "Cài" needs no image
    EXPECT_TRUE(enabled_button(engine / "missing"));
}
