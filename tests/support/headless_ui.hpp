#pragma once
// A toolkit context without a screen, driven frame by frame: the window's fonts and theme, a
// 1280 x 800 display and a repaint context whose wake-ups are counted.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/imgui_ext.hpp"
#include "gui/toolkit/theme.hpp"
#include "gui/toolkit/ui_context.hpp"

namespace brenvik::gui {

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        atlas_.reset(build_font_atlas());
        ImGui::CreateContext(atlas_.get());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
        install_fonts(io);
        apply_light_theme(ImGui::GetStyle());
        ui_ = std::make_shared<UiContext>([this] { ++wakes_; });
        set_window_ui(ui_);
    }
    void TearDown() override {
        set_window_ui(nullptr);
        ImGui::DestroyContext();
    }
    // One frame with `body` drawn inside a full-window panel.
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }
    void mouse(ImVec2 pos, bool down) {
        ImGui::GetIO().MousePos = pos;
        ImGui::GetIO().MouseDown[0] = down;
    }
    // Presses and releases the left button at `pos` over two frames.
    void click(ImVec2 pos, const std::function<void()>& body) {
        mouse(pos, false);
        frame(body);
        mouse(pos, true);
        frame(body);
        mouse(pos, false);
        frame(body);
    }

    std::unique_ptr<ImFontAtlas> atlas_;
    UiHandle ui_;
    int wakes_ = 0;
};

}  // namespace brenvik::gui
