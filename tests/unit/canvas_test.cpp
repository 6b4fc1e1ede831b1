// Redrawing only what changed: which areas a frame redraws, and, with the real renderer under
// Xvfb, that a frame redrawn in part is pixel for pixel the frame drawn whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/toolkit/damage.hpp"
#include "gui/toolkit/widgets.hpp"
#include "support/headless_ui.hpp"

#ifndef _WIN32
#include <cstdlib>

#include <GLFW/glfw3.h>
#include <imgui_impl_opengl3.h>

#include "gui/toolkit/canvas.hpp"
#include "support/screen.hpp"
#endif

using namespace brenvik::gui;

namespace {

// Two columns, each its own toolkit window, with a line of text that can change; and a floating
// window with a shadow that can appear over both.
struct Scene {
    std::string left = "Đang tải 10%", right = "dòng 1";
    bool floating = false;
    float bar = 0;     // moves a bar within a clip rectangle of fractional edges

    void draw() const {
        ImGui::SetNextWindowPos(ImVec2(16.5f, 96.25f));
        ImGui::BeginChild("left", ImVec2(400, 500), false);
        begin_frame(white_card(Margin{18, 18, 18, 18}), ImVec2(300, 100));
        ImGui::TextUnformatted(left.c_str());
        ImGui::Button("Cài");
        end_frame();
        ImGui::EndChild();
        ImGui::SetCursorScreenPos(ImVec2(524.5f, 96.5f));
        ImGui::BeginChild("right", ImVec2(700.3f, 600.7f), true);
        for (int i = 0; i < 30; ++i) ImGui::TextUnformatted(right.c_str());
        ImGui::EndChild();
        // Shapes wider than their clip rectangle, whose edges fall between pixels.
        ImDrawList* over = ImGui::GetForegroundDrawList();
        over->PushClipRect(ImVec2(100.7f, 700.3f), ImVec2(300.2f, 760.6f));
        over->AddRectFilled(ImVec2(90, 690), ImVec2(310, 770), IM_COL32(40, 40, 40, 255));
        over->AddRectFilled(ImVec2(250 + bar, 710), ImVec2(305, 750), IM_COL32(124, 77, 255, 255));
        over->PopClipRect();
        if (floating) {
            const FloatingWindow window{"Thông tin", 24.0f, Shadow{ImVec2(0, 12), 40.0f, Rgba{0, 0, 0, 40}}, false};
            if (begin_floating_window(window, nullptr)) ImGui::TextUnformatted("Phần cứng");
            end_floating_window();
        }
    }
};

// The bounds of an area in the toolkit's top-down coordinates of a 1280 x 800 frame.
ImVec4 top_down(const PixelRect& r) {
    return ImVec4(static_cast<float>(r.x0), static_cast<float>(800 - r.y1), static_cast<float>(r.x1),
                  static_cast<float>(800 - r.y0));
}

}  // namespace

TEST_F(Headless, OnlyTheChangedPartOfEachWindowIsRedrawn) {
    Scene scene;
    DamageTracker tracker;
    auto next = [&](std::uint64_t textures = 0) {
        frame([&] { scene.draw(); });
        return tracker.update(*ImGui::GetDrawData(), textures);
    };
    EXPECT_TRUE(next().whole);  // nothing to compare with yet
    next();                     // the toolkit lays out what it measured on first sight

    Damage same = next();
    EXPECT_FALSE(same.whole);
    EXPECT_TRUE(same.areas.empty());

    // A change in the left column only: one area, inside that column.
    scene.left = "Đang tải 20%";
    Damage left = next();
    ASSERT_FALSE(left.whole);
    ASSERT_EQ(left.areas.size(), 1u);
    const ImVec4 l = top_down(left.areas[0]);
    EXPECT_GE(l.x, 15);
    EXPECT_LE(l.z, 418);
    EXPECT_LT(l.w - l.y, 40) << "only the line of text, not the whole card";

    // Changes in both columns: two areas, not one that spans the screen.
    scene.left = "Đang tải 30%";
    scene.right = "dòng 2";
    Damage both = next();
    ASSERT_FALSE(both.whole);
    ASSERT_EQ(both.areas.size(), 2u);
    for (const PixelRect& area : both.areas) EXPECT_LT(area.x1 - area.x0, 720);

    // A window that appears changes the list of windows (it shows from its second frame on): the
    // frame is compared as a whole.
    scene.floating = true;
    next();
    Damage opened = next();
    ASSERT_FALSE(opened.whole);
    ASSERT_EQ(opened.areas.size(), 1u);
    const ImVec4 o = top_down(opened.areas[0]);
    EXPECT_TRUE(o.x < 640 && o.z > 640 && o.y < 400 && o.w > 400) << "the window, in the middle";

    // New texture contents: the same triangles may look different.
    EXPECT_TRUE(next(1).whole);
    EXPECT_FALSE(next(1).whole);
}

#ifndef _WIN32

namespace {

// The real renderer on a display of its own, with a hidden window the size of the frame.
class CanvasOnScreen : public Headless {
protected:
    void SetUp() override {
        if (!brenvik::test::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display.start());
        ::setenv("DISPLAY", display.name.c_str(), 1);
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        window = glfwCreateWindow(1280, 800, "canvas", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
        Headless::SetUp();
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
        read_pixels = reinterpret_cast<ReadPixels>(glfwGetProcAddress("glReadPixels"));
        ASSERT_NE(read_pixels, nullptr);
    }
    void TearDown() override {
        if (!window) return;
        canvas.release();
        whole_canvas.release();
        ImGui_ImplOpenGL3_Shutdown();
        Headless::TearDown();
        glfwDestroyWindow(window);
        glfwTerminate();
    }
    // The window's back buffer.
    std::vector<unsigned char> pixels() {
        std::vector<unsigned char> out(1280 * 800 * 4);
        read_pixels(0, 0, 1280, 800, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    using ReadPixels = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    brenvik::test::VirtualDisplay display;
    GLFWwindow* window = nullptr;
    Canvas canvas, whole_canvas;
    ReadPixels read_pixels = nullptr;
};

}  // namespace

TEST_F(CanvasOnScreen, AFrameRedrawnInPartEqualsTheFrameDrawnWhole) {
    const ImVec4 page(0xf2 / 255.0f, 0xf2 / 255.0f, 0xf7 / 255.0f, 1);
    Scene scene;
    // Text that changes in one column, then in both, a hovered button, a floating window that
    // opens and closes, a bar within a clip rectangle of fractional edges, and frames where
    // nothing changes. The window is shown again only after a frame that changed.
    struct Step {
        std::function<void()> act;
        bool changes;
    };
    const std::vector<Step> steps = {
        {[] {}, true},
        {[&] { scene.left = "Đang tải 20%"; }, true},
        {[&] { scene.left = "Đang tải 30%", scene.right = "dòng 2"; }, true},
        {[&] { mouse(ImVec2(60, 160), false); }, true},
        {[] {}, false},
        {[&] { scene.floating = true; }, false},  // a new window shows from its second frame on
        {[] {}, true},
        {[&] { scene.right = "dòng 3"; }, true},
        {[&] { scene.floating = false; }, true},
        {[&] { scene.left = "Xong"; }, true},
        {[&] { scene.bar = 10; }, true},
        {[] {}, false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].act();
        ImGui_ImplOpenGL3_NewFrame();
        frame([&] { scene.draw(); });
        ImDrawData& data = *ImGui::GetDrawData();
        EXPECT_EQ(canvas.draw(data, 0, page), steps[i].changes) << "step " << i;
        canvas.present();
        const auto redrawn = pixels();
        // The same frame drawn whole: a texture change every frame leaves nothing to compare.
        whole_canvas.draw(data, i + 1, page);
        whole_canvas.present();
        ASSERT_TRUE(redrawn == pixels()) << "step " << i;
        // After the first frame, every frame was redrawn in part.
        EXPECT_EQ(canvas.last_damage().whole, i == 0) << "step " << i;
    }
}

#endif
