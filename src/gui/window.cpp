#include "gui/window.hpp"

#include <future>
#include <memory>
#include <chrono>
#include <string>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "gui/fonts.hpp"
#include "gui/pictures.hpp"
#include "gui/watch_tools.hpp"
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

}  // namespace

Status run_window_with(std::vector<Device> profiles, std::filesystem::path engine_dir, const WindowHooks& hooks) {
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

    IMGUI_CHECKVERSION();
    std::unique_ptr<ImFontAtlas> atlas = fonts_job.get();
    ImGui::CreateContext(atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is saved between runs
    io.LogFilename = nullptr;
    install_input_callbacks(window);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    auto ui = std::make_shared<UiContext>([] { glfwPostEmptyEvent(); });
    set_window_ui(ui);
    AppSetup setup{std::move(profiles), std::move(engine_dir), ui,
                   hooks.watch_tools ? *hooks.watch_tools : real_watch_tools()};
    auto app = create_app(std::move(setup));
    // The header and the connection drawing show the logo from the first frame on.
    preload_picture("bytes://logo.png", *shown_logo);
    if (hooks.on_created) hooks.on_created(*app);

    using Clock = UiContext::Clock;
    // What a frame changes shows fully only in the next one (hover after input, a page switched
    // mid-frame, table columns measured on first sight), so every frame that input or a repaint
    // request starts is followed by one more.
    int frames_due = 2;
    bool icon_set = false;
    bool keep_open = true;
    while (keep_open && !glfwWindowShouldClose(window)) {
        if (frames_due == 0) {
            auto wait = ui->time_until_frame(Clock::now());
            if (!wait)
                glfwWaitEvents();
            else if (*wait > Clock::duration::zero())
                glfwWaitEventsTimeout(std::chrono::duration<double>(*wait).count());
            else
                glfwPollEvents();
        } else {
            glfwPollEvents();
        }
        if (g_input) {
            g_input = false;
            frames_due = 2;
        }
        if (frames_due == 0) {
            auto wait = ui->time_until_frame(Clock::now());
            if (!wait || *wait > Clock::duration::zero()) continue;
            frames_due = 2;
        }
        --frames_due;
        ui->begin_frame(Clock::now());

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        update_main_window(*app);
        // A focused text field blinks its cursor.
        if (io.WantTextInput) ui->request_repaint_after(std::chrono::milliseconds(250));
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0xf2 / 255.0f, 0xf2 / 255.0f, 0xf7 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (!icon_set) {
            // Handing the window system a 512 x 512 icon takes a good while; the first frame
            // does not wait for it.
            GLFWimage image{icon->width, icon->height, reinterpret_cast<unsigned char*>(icon->rgba.data())};
            glfwSetWindowIcon(window, 1, &image);
            icon_set = true;
        }
        if (hooks.after_frame && !hooks.after_frame(*app)) keep_open = false;
    }

    ui->detach_wake();
    set_window_ui(nullptr);
    app.reset();
    release_pictures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

}  // namespace brenvik::gui

namespace brenvik {

Status run_window(std::vector<Device> profiles, std::filesystem::path engine_dir) {
    return gui::run_window_with(std::move(profiles), std::move(engine_dir), {});
}

}  // namespace brenvik
