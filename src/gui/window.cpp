#include "gui/window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui_impl_glfw.h>

#include "device/probe.hpp"
#include "gui/main_frame.hpp"
#include "gui/toolkit/canvas.hpp"
#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/frame_settle.hpp"
#include "gui/toolkit/input_queue.hpp"
#include "gui/toolkit/palette.hpp"
#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/renderer.hpp"
#include "platform/assets.hpp"

namespace brenvik::gui {
namespace {

// The window system's input, queued by the callbacks (on the window thread, inside a poll or a
// wait) and handed to the toolkit frame by frame.
InputQueue g_input;
// The window system asked for the window to be drawn again (it was uncovered, say).
bool g_refresh = false;

void install_input_callbacks(GLFWwindow* w) {
    // The toolkit's back end installs none of its own: it would set key and button states at
    // once, and a press and release within one poll would never reach a frame.
    glfwSetCursorPosCallback(w, [](GLFWwindow*, double x, double y) {
        g_input.cursor(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    });
    glfwSetMouseButtonCallback(w, [](GLFWwindow*, int button, int action, int) {
        g_input.button(button, action == GLFW_PRESS);
    });
    glfwSetScrollCallback(w, [](GLFWwindow*, double dx, double dy) {
        g_input.wheel(static_cast<float>(dx), static_cast<float>(dy));
    });
    // Held keys repeat in the toolkit by their own timing, as the back end would have it.
    glfwSetKeyCallback(w, [](GLFWwindow*, int key, int, int action, int) {
        if (action != GLFW_REPEAT) g_input.key(key, action == GLFW_PRESS);
    });
    glfwSetCharCallback(w, [](GLFWwindow*, unsigned int c) { g_input.character(c); });
    glfwSetWindowFocusCallback(w, [](GLFWwindow*, int focused) { g_input.focus(focused != 0); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow*, int entered) {
        if (!entered) g_input.cursor_left();
    });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { g_refresh = true; });
}

std::string glfw_error_text() {
    const char* description = nullptr;
    int code = glfwGetError(&description);
    if (description) return description;
    return fmt::format("GLFW error {}", code);
}

// The open window and what was prepared beside it. The atlas outlives the toolkit's context,
// which uses it without owning it.
struct OpenWindow {
    GLFWwindow* window = nullptr;
    DecodedImage icon;        // the logo in full, for the window system
    DecodedImage shown_logo;  // the small copy the drawing uses
    std::unique_ptr<ImFontAtlas> atlas;
};

// Set-up, first half: the toolkit's window with its graphics context current.
std::expected<OpenWindow, std::string> open_window() {
    // Opening the window (loading the graphics driver) takes most of the start-up; the icon and
    // the font atlas are prepared meanwhile on other threads. They start once the window system
    // has answered, as running beside its connection slowed it, and the window waits for neither
    // before it is created.
    // The logo is shown at most 60 points wide: a small copy is all the first frame uploads.
    if (!glfwInit()) return std::unexpected(glfw_error_text());
    auto icon_job = std::async(std::launch::async, [] {
        // Our own picture, of known size: decoded outside the shared budget.
        auto icon = decode_image(asset("logo.png"), kMaxPictureSide, {}, nullptr);
        std::optional<DecodedImage> shown;
        if (icon) shown = scaled_image(*icon, 128, 128);
        return std::pair(std::move(icon), std::move(shown));
    });
    auto fonts_job = std::async(std::launch::async, [] { return std::unique_ptr<ImFontAtlas>(build_font_atlas()); });
    // The drawing needs no more than the context the driver gives by default (see renderer.hpp).
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(1280, 800, "Brenvik Tool", nullptr, nullptr);
    const std::string create_error = window ? std::string() : glfw_error_text();
    auto [icon, shown_logo] = icon_job.get();
    auto atlas = fonts_job.get();
    if (!window || !icon) {
        if (window) glfwDestroyWindow(window);
        glfwTerminate();
        if (!icon) return std::unexpected(fmt::format("Logo hỏng: {}", icon.error()));
        return std::unexpected(create_error);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    return OpenWindow{window, std::move(*icon), std::move(*shown_logo), std::move(atlas)};
}

// Set-up, second half: the toolkit's context over the window, then the application record and
// its workers.
std::unique_ptr<AppState> start_app(const OpenWindow& open, std::vector<Device> profiles,
                                    std::filesystem::path engine_dir, const WindowHooks& hooks, const UiHandle& ui) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext(open.atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is saved between runs
    io.LogFilename = nullptr;
    install_input_callbacks(open.window);
    ImGui_ImplGlfw_InitForOpenGL(open.window, false);
    start_renderer();

    set_window_ui(ui);
    AppSetup setup{std::move(profiles), std::move(engine_dir), ui,
                   hooks.watch_tools ? *hooks.watch_tools : real_watch_tools()};
    auto app = create_app(std::move(setup));
    // The header and the connection drawing show the logo from the first frame on.
    preload_picture("bytes://logo.png", open.shown_logo);
    if (hooks.on_created) hooks.on_created(*app);
    return app;
}

// What a frame changes shows fully only in the next one (hover after input, a page switched
// mid-frame), so every frame that input starts is followed by one more.
constexpr int kFramesPerInput = 2;
// Frames in a row drawn only because the toolkit was still laying out (a bound, should a window
// never settle).
constexpr int kMostSettlingFrames = 8;
// Frames asked for by workers alone (each line a task prints asks for one) come at most this
// often: a software renderer pays about as much for a frame as for a hundred output lines.
constexpr auto kRepaintInterval = std::chrono::milliseconds(100);

using Clock = UiContext::Clock;

// When frames may be drawn: input and animations at most once per display refresh (60 a second
// where the display does not say), repaint requests at most every kRepaintInterval.
struct FramePacer {
    Clock::duration interval;
    Clock::time_point last{};
    int frames_due = kFramesPerInput;
    int settling = 0;
    bool exposed = true;  // the window system lost what the window showed; it is shown again
};

Clock::duration refresh_interval() {
    int rate = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) rate = mode->refreshRate;
    if (rate <= 0) rate = 60;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
}

bool input_waiting(const FramePacer& pacer) { return pacer.frames_due > 0 || !g_input.empty() || g_refresh; }

// When the next frame may be drawn; nothing when none is wanted.
std::optional<Clock::time_point> next_frame_at(const UiContext& ui, const FramePacer& pacer) {
    std::optional<Clock::time_point> at;
    auto earliest = [&at](Clock::time_point t) { at = at ? std::min(*at, t) : t; };
    if (input_waiting(pacer)) earliest(pacer.last + pacer.interval);
    const auto wants = ui.wants();
    if (wants.deadline) earliest(std::max(*wants.deadline, pacer.last + pacer.interval));
    if (wants.repaint) earliest(pacer.last + kRepaintInterval);
    return at;
}

// Waiting: one wait for events until the next frame may be drawn (input meanwhile waits in the
// queue). True when a frame is to be drawn now; false when the wait ended without one due, so
// that the loop looks at the window's close request and waits again.
bool wait_for_frame(UiContext& ui, FramePacer& pacer) {
    auto at = next_frame_at(ui, pacer);
    auto now = Clock::now();
    if (!at)
        glfwWaitEvents();
    else if (*at > now)
        glfwWaitEventsTimeout(std::chrono::duration<double>(*at - now).count());
    else
        glfwPollEvents();
    at = next_frame_at(ui, pacer);
    now = Clock::now();
    if (!at || *at > now) return false;
    const bool refresh = std::exchange(g_refresh, false);
    pacer.exposed = pacer.exposed || refresh;
    if (!g_input.empty() || refresh) {
        pacer.frames_due = kFramesPerInput;
        pacer.settling = 0;
    }
    pacer.frames_due = std::max(pacer.frames_due - 1, 0);
    pacer.last = now;
    return true;
}

// After a frame: the toolkit is given frames until it has taken all queued input and laid out
// what it showed, so that the last frame before the window goes idle is a complete one.
void after_frame(FramePacer& pacer) {
    if (!g_input.empty()) {
        pacer.frames_due = std::max(pacer.frames_due, 1);
    } else if (pacer.frames_due == 0 && toolkit_wants_another_frame() && pacer.settling < kMostSettlingFrames) {
        pacer.frames_due = 1;
        ++pacer.settling;
    }
}

// Drawing: one frame of the application over the page colour, presented when it changed (the
// window still shows an unchanged one) or the window system asked for it.
void draw_frame(GLFWwindow* window, Canvas& canvas, FramePacer& pacer, AppState& app, UiContext& ui) {
    ui.begin_frame();
    ImGui_ImplGlfw_NewFrame();
    g_input.apply(ImGui::GetIO());
    ImGui::NewFrame();
    update_main_window(app);
    // A focused text field blinks its cursor.
    if (ImGui::GetIO().WantTextInput) ui.request_repaint_after(std::chrono::milliseconds(250));
    ImGui::Render();
    const bool changed = canvas.draw(*ImGui::GetDrawData(), picture_texture_changes(), to_vec4(palette::kPage));
    const bool exposed = std::exchange(pacer.exposed, false);
    if (!changed && !exposed) return;
    canvas.present();
    glfwSwapBuffers(window);
}

// XNU_FULL_REDRAW=1 draws every frame whole, straight to the window: the way out should a
// graphics driver show the kept picture wrongly without reporting an error.
Redraw redraw_setting() {
    const char* value = std::getenv("XNU_FULL_REDRAW");
    if (value && *value && std::string_view(value) != "0") return Redraw::Whole;
    return Redraw::PartialAfterFirst;
}

// Handing the window system a 512 x 512 icon takes a good while, and the first picture does not
// need it: it is set once the first frame has been presented and shown.
void set_window_icon(OpenWindow& open) {
    GLFWimage image{open.icon.width, open.icon.height, reinterpret_cast<unsigned char*>(open.icon.rgba.data())};
    glfwSetWindowIcon(open.window, 1, &image);
}

// Teardown: the workers stop reaching the window, then everything goes in the reverse order of
// the set-up.
void close_window(OpenWindow& open, Canvas& canvas, std::unique_ptr<AppState> app, UiContext& ui) {
    ui.detach_wake();
    set_window_ui(nullptr);
    app.reset();
    release_pictures();
    canvas.release();
    stop_renderer();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(open.window);
    glfwTerminate();
}

}  // namespace

Status run_window_with(std::vector<Device> profiles, std::filesystem::path engine_dir, const WindowHooks& hooks) {
    auto open = open_window();
    if (!open) return std::unexpected(open.error());
    auto ui = std::make_shared<UiContext>([] { glfwPostEmptyEvent(); });
    auto app = start_app(*open, std::move(profiles), std::move(engine_dir), hooks, ui);

    FramePacer pacer{refresh_interval()};
    Canvas canvas(redraw_setting());
    bool icon_set = false;
    bool keep_open = true;
    while (keep_open && !glfwWindowShouldClose(open->window)) {
        if (!wait_for_frame(*ui, pacer)) continue;
        draw_frame(open->window, canvas, pacer, *app, *ui);
        after_frame(pacer);
        if (hooks.after_frame && !hooks.after_frame(*app)) keep_open = false;
        if (!icon_set) {
            set_window_icon(*open);
            icon_set = true;
        }
    }

    close_window(*open, canvas, std::move(app), *ui);
    return {};
}

}  // namespace brenvik::gui

namespace brenvik {

Status run_window(std::vector<Device> profiles, std::filesystem::path engine_dir) {
    return gui::run_window_with(std::move(profiles), std::move(engine_dir), {});
}

}  // namespace brenvik
