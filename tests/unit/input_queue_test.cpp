// Input reaching the toolkit: every key and button change of one poll takes effect, in order, and
// the frame loop knows when the toolkit still has a window or a table to lay out.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>

#include "gui/toolkit/frame_settle.hpp"
#include "gui/toolkit/input_queue.hpp"
#include "support/headless_ui.hpp"

using namespace brenvik::gui;

namespace {

class Input : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        // The back end's key map, as the real window has it.
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    }
    void tap(int key) {
        queue.key(key, true);
        queue.key(key, false);
    }
    void press_at(ImVec2 pos) {
        queue.cursor(pos);
        queue.button(0, true);
        queue.button(0, false);
    }
    // Frames until everything queued has reached the toolkit, then one more; the count drawn.
    int drain(const std::function<void()>& body) {
        int frames = 0;
        do {
            queue.apply(ImGui::GetIO());
            frame(body);
            ++frames;
        } while (!queue.empty() && frames < 200);
        queue.apply(ImGui::GetIO());
        frame(body);
        return frames + 1;
    }

    InputQueue queue;
};

}  // namespace

TEST_F(Input, KeysAndClicksOfOnePollAllTakeEffect) {
    char field[64] = "";
    int clicks = 0, escapes = 0;
    ImVec2 field_corner, button_centre;
    auto body = [&] {
        ImGui::InputText("##field", field, sizeof field);
        field_corner = ImGui::GetItemRectMin() + ImVec2(4, 4);
        if (ImGui::Button("Phần cứng", ImVec2(120, 30))) ++clicks;
        button_centre = ImGui::GetItemRectMin() + ImVec2(60, 15);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ++escapes;
    };
    // Focus the field with a click, then type twelve characters and take them back again, all
    // between two frames.
    frame(body);
    press_at(field_corner);
    queue.cursor(ImVec2(20, 20));
    drain(body);
    for (char c : std::string("xoaxoaxoaxoa")) queue.character(static_cast<unsigned char>(c));
    for (int i = 0; i < 11; ++i) tap(GLFW_KEY_BACKSPACE);
    drain(body);
    EXPECT_STREQ(field, "x");

    // One more Backspace, a click on the button and Escape, in one poll.
    tap(GLFW_KEY_BACKSPACE);
    press_at(button_centre);
    tap(GLFW_KEY_ESCAPE);
    drain(body);
    EXPECT_STREQ(field, "");
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(escapes, 1);
}

TEST_F(Input, TextAndKeysKeepTheirOrder) {
    char field[64] = "";
    auto body = [&] {
        if (ImGui::GetFrameCount() == 1) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", field, sizeof field);
    };
    frame(body);
    frame(body);  // the field takes the focus
    // "ab", Backspace, "c": typed ahead of the frames, read as "ac".
    queue.character('a');
    queue.character('b');
    tap(GLFW_KEY_BACKSPACE);
    queue.character('c');
    drain(body);
    EXPECT_STREQ(field, "ac");
}

TEST_F(Headless, TheToolkitAsksForFramesUntilANewWindowAndANewTableAreLaidOut) {
    bool open = false;
    std::string more;  // content that arrives later in the window
    auto body = [&] {
        if (ImGui::BeginTable("facts", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("Mã máy");
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("nosuchprod");
            ImGui::EndTable();
        }
        if (open) {
            ImGui::Begin("information", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
            ImGui::TextUnformatted("Đóng");
            if (!more.empty()) ImGui::TextUnformatted(more.c_str());
            ImGui::End();
        }
    };
    int frames = 0;
    do {
        frame(body);
        ++frames;
    } while (toolkit_wants_another_frame() && frames < 20);
    EXPECT_LT(frames, 20);
    EXPECT_GT(frames, 1) << "a table seen for the first time fits its columns over frames";

    open = true;
    frame(body);
    EXPECT_TRUE(toolkit_wants_another_frame()) << "a window opened this frame is still hidden";
    frames = 1;
    while (toolkit_wants_another_frame() && frames < 20) {
        frame(body);
        ++frames;
    }
    EXPECT_LT(frames, 20);
    ImGuiWindow* info = ImGui::FindWindowByName("information");
    EXPECT_FALSE(info->Hidden);

    // Information arrives: the window grows to it in the frame after.
    const float width = info->Size.x;
    more = "Thông tin từ máy chủ: một dòng dài hơn cửa sổ";
    frame(body);
    EXPECT_TRUE(toolkit_wants_another_frame());
    frame(body);
    EXPECT_FALSE(toolkit_wants_another_frame());
    EXPECT_GT(info->Size.x, width);
}
