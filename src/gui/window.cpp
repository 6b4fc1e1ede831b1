#include "gui/window.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "device/probe.hpp"
#include "gui/main_frame.hpp"
#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/palette.hpp"
#include "gui/toolkit/pictures.hpp"
#include "platform/assets.hpp"

namespace brenvik::gui {
namespace {

// Set by the window's input callbacks, read by the loop on the same thread.
bool g_input = false;

void note_input() { g_input = true; }

void install_input_callbacks(GLFWwindow* w) {
    // Installed before the toolkit's own, which chain to these.
    glfwSetCursorPosCallback(w, [](GLFWwindow*, double, double) { note_input(); });
    glfwSetMouseButtonCallback(w, [](GLFWwindow*, int, int, int) { note_input(); });
    glfwSetScrollCallback(w, [](GLFWwindow*, double, double) { note_input(); });
    glfwSetKeyCallback(w, [](GLFWwindow*, int, int, int, int) { note_input(); });
    glfwSetCharCallback(w, [](GLFWwindow*, unsigned int) { note_input(); });
    glfwSetWindowFocusCallback(w, [](GLFWwindow*, int) { note_input(); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow*, int) { note_input(); });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { note_input(); });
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
    // the font atlas are prepared meanwhile on other threads.
    // The logo is shown at most 60 points wide: a small copy is all the first frame uploads.
    auto icon_job = std::async(std::launch::async, [] {
        auto icon = decode_image(asset("logo.png"));
        std::optional<DecodedImage> shown;
        if (icon) shown = scaled_image(*icon, 128, 128);
        return std::pair(std::move(icon), std::move(shown));
    });
    auto fonts_job = std::async(std::launch::async, [] { return std::unique_ptr<ImFontAtlas>(build_font_atlas()); });
    const bool toolkit_up = glfwInit();
    const std::string init_error = toolkit_up ? std::string() : glfw_error_text();
    auto [icon, shown_logo] = icon_job.get();
    if (!icon || !toolkit_up) {
        if (toolkit_up) glfwTerminate();
        fonts_job.wait();
        if (!icon) return std::unexpected(fmt::format("Logo hỏng: {}", icon.error()));
        return std::unexpected(init_error);
    }
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(1280, 800, "Brenvik Tool", nullptr, nullptr);
    if (!window) {
        std::string error = glfw_error_text();
        glfwTerminate();
        fonts_job.wait();
        return std::unexpected(error);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    return OpenWindow{window, std::move(*icon), std::move(*shown_logo), fonts_job.get()};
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
    ImGui_ImplGlfw_InitForOpenGL(open.window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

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
// mid-frame, table columns measured on first sight), so every frame that input or a repaint
// request starts is followed by one more.
constexpr int kFramesPerWake = 2;

// Waiting: one wait for events, as long as nothing asks for a frame (polling only while frames
// are due). True when a frame is to be drawn now; false when the wait ended without one due, so
// that the loop looks at the window's close request and waits again.
bool wait_for_frame(UiContext& ui, int& frames_due) {
    using Clock = UiContext::Clock;
    if (frames_due == 0) {
        auto wait = ui.time_until_frame(Clock::now());
        if (!wait)
            glfwWaitEvents();
        else if (*wait > Clock::duration::zero())
            glfwWaitEventsTimeout(std::chrono::duration<double>(*wait).count());
        else
            glfwPollEvents();
    } else {
        glfwPollEvents();
    }
    if (std::exchange(g_input, false)) frames_due = kFramesPerWake;
    if (frames_due == 0) {
        auto wait = ui.time_until_frame(Clock::now());
        if (!wait || *wait > Clock::duration::zero()) return false;
        frames_due = kFramesPerWake;
    }
    --frames_due;
    return true;
}

// Drawing: one frame of the application over the page colour, presented.
void draw_frame(GLFWwindow* window, AppState& app, UiContext& ui) {
    ui.begin_frame(UiContext::Clock::now());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    update_main_window(app);
    // A focused text field blinks its cursor.
    if (ImGui::GetIO().WantTextInput) ui.request_repaint_after(std::chrono::milliseconds(250));
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    const ImVec4 page = to_vec4(palette::kPage);
    glClearColor(page.x, page.y, page.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

// Handing the window system a 512 x 512 icon takes a good while: it is set after the first frame.
void set_window_icon(OpenWindow& open) {
    GLFWimage image{open.icon.width, open.icon.height, reinterpret_cast<unsigned char*>(open.icon.rgba.data())};
    glfwSetWindowIcon(open.window, 1, &image);
}

// Teardown: the workers stop reaching the window, then everything goes in the reverse order of
// the set-up.
void close_window(OpenWindow& open, std::unique_ptr<AppState> app, UiContext& ui) {
    ui.detach_wake();
    set_window_ui(nullptr);
    app.reset();
    release_pictures();
    ImGui_ImplOpenGL3_Shutdown();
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

    int frames_due = kFramesPerWake;
    bool icon_set = false;
    bool keep_open = true;
    while (keep_open && !glfwWindowShouldClose(open->window)) {
        if (!wait_for_frame(*ui, frames_due)) continue;
        draw_frame(open->window, *app, *ui);
        if (!icon_set) {
            set_window_icon(*open);
            icon_set = true;
        }
        if (hooks.after_frame && !hooks.after_frame(*app)) keep_open = false;
    }

    close_window(*open, std::move(app), *ui);
    return {};
}

}  // namespace brenvik::gui

namespace brenvik {

Status run_window(std::vector<Device> profiles, std::filesystem::path engine_dir) {
    return gui::run_window_with(std::move(profiles), std::move(engine_dir), {});
}

}  // namespace brenvik
