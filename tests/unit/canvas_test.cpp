// Redrawing only what changed: which areas a frame redraws, and, with the real renderer under
// Xvfb, that a frame redrawn in part is pixel for pixel the frame drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/toolkit/damage.hpp"
#include "gui/toolkit/widgets.hpp"
#include "support/headless_ui.hpp"

#ifndef _WIN32
#include <cstdlib>

#include <GLFW/glfw3.h>

#include "gui/toolkit/canvas.hpp"
#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/renderer.hpp"
#include "support/screen.hpp"
#endif

using namespace brenvik::gui;

namespace {

// Two columns, each its own toolkit window, with a line of text that can change; and a floating
// window with a shadow that can appear over both.
struct Scene {
    std::string left = "Đang tải 10%", right = "dòng 1";
    bool floating = false;
    bool modal = false, close_modal = false;  // a modal window over a dimmed page
    float bar = 0;     // moves a bar within a clip rectangle of fractional edges
    ImTextureID picture = nullptr;

    void draw() {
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
        if (modal) {
            const FloatingWindow window{"Xác nhận", 24.0f, kFloatingShadow, true};
            if (begin_floating_window(window, nullptr)) {
                ImGui::TextUnformatted("Gõ XOA");
                if (std::exchange(close_modal, false)) {
                    ImGui::CloseCurrentPopup();
                    modal = false;
                }
            }
            end_floating_window();
        }
        if (picture) {
            ImGui::SetCursorScreenPos(ImVec2(700.5f, 720.25f));
            ImGui::Image(picture, ImVec2(44, 60));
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

// Frames the comparison cannot see into, or whose triangles are not framebuffer pixels, are
// drawn whole for as long as they last, and the frame after them too (there is nothing to compare
// it with); then partial redraw resumes.
TEST_F(Headless, FramesTheComparisonCannotSeeIntoAreDrawnWhole) {
    struct Case {
        const char* what;
        std::function<void()> draw;          // drawn into the frame
        std::function<void(ImDrawData&)> alter;  // applied to the finished frame
    };
    const std::vector<Case> cases = {
        {"a drawing callback",
         [] { ImGui::GetWindowDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr); },
         [](ImDrawData&) {}},
        {"a scale other than 1", [] {}, [](ImDrawData& d) { d.FramebufferScale = ImVec2(2, 2); }},
        {"a display offset", [] {}, [](ImDrawData& d) { d.DisplayPos = ImVec2(0, 30); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        DamageTracker tracker;
        auto next = [&](bool special) {
            frame([&] {
                scene.draw();
                if (special) c.draw();
            });
            ImDrawData& data = *ImGui::GetDrawData();
            if (special) c.alter(data);
            return tracker.update(data, 0);
        };
        next(false);
        next(false);
        EXPECT_FALSE(next(false).whole);
        EXPECT_TRUE(next(true).whole);
        EXPECT_TRUE(next(true).whole);
        EXPECT_TRUE(next(false).whole);
        EXPECT_FALSE(next(false).whole);
    }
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
        start_renderer();
        read_pixels = reinterpret_cast<ReadPixels>(glfwGetProcAddress("glReadPixels"));
        ASSERT_NE(read_pixels, nullptr);
    }
    void TearDown() override {
        if (!window) return;
        if (canvas) canvas->release();
        whole_canvas.release();
        release_pictures();
        stop_renderer();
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

    // Fills the back buffer with a colour no frame has.
    void clear_back_buffer() {
        glViewport(0, 0, 1280, 800);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void expect_same_pixels_as_whole_frames();

    // Whether two pictures of the window are the same. A frame drawn straight to the window and
    // one drawn into the framebuffer and copied there may differ by one colour step at the edges
    // of shadows, where the renderer interpolates colours (seen with Mesa's software renderers on
    // some machines, not on others); an area left stale or drawn wrong differs by far more.
    static bool same_picture(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                   return std::abs(int{x} - int{y}) <= 1;
               });
    }

    // Draws the scene's next frame with `canvas` (`between` runs between drawing and presenting)
    // and again, whole, with `whole_canvas`, which is given a texture change every frame. True when
    // the window's back buffer held the same picture after both; `changed` is what `canvas` said.
    bool same_as_whole_frame(Scene& scene, std::uint64_t textures, bool& changed,
                             const std::function<void()>& between = [] {}) {
        frame([&] { scene.draw(); });
        ImDrawData& data = *ImGui::GetDrawData();
        changed = canvas->draw(data, textures, page);
        between();
        canvas->present();
        const auto drawn = pixels();
        whole_canvas.draw(data, ++whole_frames, page);
        whole_canvas.present();
        return same_picture(drawn, pixels());
    }

    const ImVec4 page{0xf2 / 255.0f, 0xf2 / 255.0f, 0xf7 / 255.0f, 1};
    std::uint64_t whole_frames = 0;

    using ReadPixels = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    brenvik::test::VirtualDisplay display;
    GLFWwindow* window = nullptr;
    std::optional<Canvas> canvas;
    Canvas whole_canvas;
    ReadPixels read_pixels = nullptr;
};

}  // namespace

namespace {

// A 44 x 60 picture of one colour.
brenvik::DecodedImage plain_picture(unsigned char r, unsigned char g, unsigned char b) {
    brenvik::DecodedImage image{44, 60, {}};
    for (int i = 0; i < 44 * 60; ++i) image.rgba += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), '\xff'};
    return image;
}

}  // namespace

// Each step changes the scene, then the frame is drawn by `canvas` and, whole, by a second canvas
// that is given a texture change every frame; the window's back buffer must hold the same pixels
// after both. `changes` and `whole` are what the partial path reports (not checked where the
// toolkit decides when a window first shows).
void CanvasOnScreen::expect_same_pixels_as_whole_frames() {
    Scene scene;
    install_picture_loaders(ui_, [](const std::string&) -> std::expected<std::string, std::string> {
        return std::unexpected("offline");
    });
    std::uint64_t own_texture_changes = 0;
    // Uploads a picture under a name of the test's own choosing.
    auto upload_as = [&](GLuint name, const brenvik::DecodedImage& image) {
        ++own_texture_changes;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.rgba.data());
    };
    constexpr GLuint kReusedName = 4242;
    struct Step {
        std::function<void()> act;
        std::optional<bool> changes;
        bool whole = false;
    };
    const std::vector<Step> steps = {
        {[] {}, true, true},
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
        // A modal window over the page: the toolkit draws its dimmed background first of all.
        {[&] { scene.modal = true; }, std::nullopt},
        {[] {}, std::nullopt},
        {[&] { scene.right = "dòng 4"; }, true},  // under the dimmed background
        {[&] { scene.close_modal = true; }, std::nullopt},
        {[] {}, std::nullopt},
        // A picture, then another at its address (a new texture).
        {[&] {
             preload_picture("bytes://a.png", plain_picture(200, 30, 30));
             scene.picture = picture("bytes://a.png")->texture;
         },
         true, true},
        {[&] {
             preload_picture("bytes://a.png", plain_picture(30, 200, 30));
             scene.picture = picture("bytes://a.png")->texture;
         },
         true, true},
        {[] {}, false},
        // A texture freed and its name given to another picture, as some drivers do (Mesa does
        // not): the same triangles now show other pixels. Counted as the pictures count theirs.
        {[&] {
             upload_as(kReusedName, plain_picture(200, 30, 30));
             scene.picture = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(kReusedName));
         },
         true, true},
        {[] {}, false},
        {[&] {
             const GLuint name = kReusedName;
             glDeleteTextures(1, &name);
             ++own_texture_changes;
             upload_as(kReusedName, plain_picture(30, 30, 200));
         },
         true, true},
        {[] {}, false},
        // A size change: a new framebuffer, drawn whole.
        {[] { ImGui::GetIO().DisplaySize = ImVec2(1000, 700); }, true, true},
        {[] {}, false},
        {[] { ImGui::GetIO().DisplaySize = ImVec2(1280, 800); }, true, true},
        {[&] { scene.left = "Lại"; }, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        steps[i].act();
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        bool changed = false;
        ASSERT_TRUE(same_as_whole_frame(scene, picture_texture_changes() + own_texture_changes, changed));
        if (!canvas->partial()) {
            EXPECT_TRUE(changed);
            EXPECT_TRUE(canvas->last_damage().whole);
            continue;
        }
        if (steps[i].changes) EXPECT_EQ(changed, *steps[i].changes);
        if (steps[i].changes.value_or(true)) EXPECT_EQ(canvas->last_damage().whole, steps[i].whole);
    }
}

TEST_F(CanvasOnScreen, AFrameRedrawnInPartEqualsTheFrameDrawnWhole) {
    canvas.emplace(Redraw::Partial);
    expect_same_pixels_as_whole_frames();
    EXPECT_TRUE(canvas->partial());
}

TEST_F(CanvasOnScreen, WithPartialRedrawOffEveryFrameIsDrawnWholeStraightToTheWindow) {
    canvas.emplace(Redraw::Whole);
    expect_same_pixels_as_whole_frames();
}

// The window's way of starting: the first frame straight to the window, then partial redraw.
TEST_F(CanvasOnScreen, AfterAFirstFrameStraightToTheWindowTheFramebufferTakesOver) {
    canvas.emplace(Redraw::PartialAfterFirst);
    Scene scene;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        if (i == 3) scene.left = "Đang tải 20%";
        bool changed = false;
        ASSERT_TRUE(same_as_whole_frame(scene, 0, changed));
        EXPECT_EQ(changed, i != 2);  // frame 1 fills the new framebuffer; frame 2 changes nothing
        EXPECT_EQ(canvas->last_damage().whole, i < 2);
    }
    EXPECT_TRUE(canvas->partial());
}

// An error the driver reports for the copy: the frame is drawn again straight to the window, and
// every later frame too, whole.
TEST_F(CanvasOnScreen, AFailedCopySwitchesToWholeFramesStraightToTheWindow) {
    canvas.emplace(Redraw::Partial);
    Scene scene;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        if (i == 2) scene.left = "Đang tải 20%";
        // A picture to throw away first: the back buffer must not still hold the right one.
        clear_back_buffer();
        bool changed = false;
        ASSERT_TRUE(same_as_whole_frame(scene, 0, changed, [&] {
            if (i == 2) glEnable(0x7fff);  // no such capability: GL_INVALID_ENUM, seen at the copy
        }));
        EXPECT_EQ(canvas->partial(), i < 2);
        EXPECT_TRUE(changed || i == 1) << "after the failure every frame is drawn";
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the canvas reads the errors it causes";
}

// The font atlas goes to the graphics side as coverage alone, and its pixels are not kept: text
// comes out pixel for pixel as from the white RGBA atlas the toolkit's renderers take.
TEST_F(CanvasOnScreen, TheCoverageAtlasDrawsAsTheWhiteRgbaAtlas) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);

    using GetTexImage = void(APIENTRY*)(GLenum, GLint, GLenum, GLenum, void*);
    auto get_tex_image = reinterpret_cast<GetTexImage>(glfwGetProcAddress("glGetTexImage"));
    ASSERT_NE(get_tex_image, nullptr);
    const auto coverage_texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(atlas.TexID));
    ASSERT_NE(coverage_texture, 0u);
    std::vector<unsigned char> coverage(static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, coverage_texture);
    get_tex_image(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, coverage.data());
    ASSERT_GT(std::ranges::count_if(coverage, [](unsigned char a) { return a == 255; }), 1000);
    // The same coverage as white RGBA, filtered alike.
    std::vector<unsigned char> rgba;
    for (unsigned char a : coverage) rgba.insert(rgba.end(), {255, 255, 255, a});
    GLuint rgba_texture = 0;
    glGenTextures(1, &rgba_texture);
    glBindTexture(GL_TEXTURE_2D, rgba_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, atlas.TexWidth, atlas.TexHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());

    // Text over the page, a card and a shadowed window, in several colours.
    Scene scene;
    scene.floating = true;
    frame([&] { scene.draw(); });
    frame([&] { scene.draw(); });
    ImDrawData& data = *ImGui::GetDrawData();
    whole_canvas.draw(data, 1, page);
    whole_canvas.present();
    const auto from_coverage = pixels();
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer)
            if (cmd.TextureId == atlas.TexID)
                cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(rgba_texture));
    whole_canvas.draw(data, 2, page);
    whole_canvas.present();
    const auto from_rgba = pixels();
    glDeleteTextures(1, &rgba_texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The text is there: dark pixels where the right column's lines stand (rows counted from the
    // bottom, as read back).
    int text_pixels = 0;
    for (int y = 800 - 690; y < 800 - 100; ++y)
        for (int x = 520; x < 600; ++x)
            if (from_coverage[(static_cast<std::size_t>(y) * 1280 + x) * 4] < 160) ++text_pixels;
    EXPECT_GT(text_pixels, 500);
    EXPECT_TRUE(from_coverage == from_rgba);
}

#endif
