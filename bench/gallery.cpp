// Gallery benchmark (run under Xvfb: bench/gallery.sh). For the real window with Mesa's software
// renderer, on the supported-devices page with every card (the profiles, 172 community devices and
// a 200-entry catalogue):
//   - window-thread CPU per frame while the page is redrawn, and while a search is typed (one
//     character per frame), against the install page of the same window (the reference);
//   - frames drawn while nothing happens for a second (the idle page draws nothing).
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gui/window.hpp"
#include "main/options.hpp"
#include "window_bench_support.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::bench;

namespace {

double thread_cpu_ms() { return bench::cpu_ms(CLOCK_THREAD_CPUTIME_ID); }

const char* const kMakers[] = {"Redmi", "POCO", "Mi", "Galaxy", "OnePlus", "moto", "Nothing", "Lenovo", "vivo",
                               "Realme", "Sony", "nubia", "OPPO", "Meizu", "Google", "Asus", "ZTE", "LG"};

// Devices shaped like the real lists: about half of the community ids have an embedded picture.
void fill_gallery(AppState& app) {
    const char* pictured[] = {"alioth", "nabu", "pipa", "munch", "vayu", "elish", "dagu", "apollo", "cas", "umi"};
    app.community.clear();
    for (int i = 0; i < 172; ++i) {
        std::string id = i % 2 == 0 && i / 2 < 10 ? pictured[i / 2] : fmt::format("dev{:03}", i);
        app.community.push_back(Community{id, fmt::format("{} Model {} Pro", kMakers[i % 18], i),
                                          fmt::format("SM{}", 7000 + i * 7), static_cast<std::uint32_t>(i % 9)});
    }
    Catalog catalog;
    for (int i = 0; i < 200; ++i) {
        // A quarter of the entries belong to community devices, the rest are the catalogue's own.
        std::string id = i % 4 == 0 ? app.community[static_cast<std::size_t>(i / 4)].id : fmt::format("cat{:03}", i);
        catalog[id] = CatalogEntry{fmt::format("{} Catalog {}", kMakers[(i * 5) % 18], i), "Dimensity 9000", std::nullopt,
                                   i % 8 == 0, "", {"Wi-Fi", "Màn hình", "Sạc"}, {"Windows", "Linux"}};
    }
    std::lock_guard lock(app.catalog->mutex);
    app.catalog->value = std::move(catalog);
}

struct Cost {
    double frame_ms = 0;  // window-thread CPU per frame
};

// Draws `frames` frames back to back on `page` and returns the mean window-thread CPU per frame.
// With `typing`, one character of a search is typed per frame (and the search starts over).
Cost measure(Page page, bool typing, int frames) {
    const std::string query = "xiaomi pad pro 12";
    int drawn = 0;
    double t0 = 0;
    Cost cost;
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.on_created = [&](AppState& app) {
        fill_gallery(app);
        app.page = page;
    };
    hooks.after_frame = [&](AppState& app) {
        ++drawn;
        if (drawn == 10) t0 = thread_cpu_ms();  // after warm-up: fonts and pictures uploaded
        if (drawn == 10 + frames) {
            cost.frame_ms = (thread_cpu_ms() - t0) / frames;
            return false;
        }
        if (typing) {
            std::size_t n = static_cast<std::size_t>(drawn) % (query.size() + 1);
            app.gallery.search_text = query.substr(0, n);
        }
        app.ui->request_repaint();
        return true;
    };
    auto status = run_window_with(profiles(), "/nonexistent-engine", hooks);
    if (!status) fmt::print(stderr, "Lỗi: {}\n", status.error());
    return cost;
}

// Frames drawn on the gallery page during one second in which nothing asks for a frame.
int idle_frames() {
    int drawn = 0, before = 0;
    std::atomic<bool> done = false;
    std::thread waker;
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.on_created = [&](AppState& app) {
        fill_gallery(app);
        app.page = Page::Gallery;
    };
    hooks.after_frame = [&](AppState& app) {
        ++drawn;
        if (done) return false;
        if (drawn == 5) {
            before = drawn;
            waker = std::thread([&done, ui = app.ui] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                done = true;
                ui->request_repaint();
            });
            return true;
        }
        if (drawn < 5) app.ui->request_repaint();
        return true;
    };
    auto status = run_window_with(profiles(), "/nonexistent-engine", hooks);
    if (!status) fmt::print(stderr, "Lỗi: {}\n", status.error());
    if (waker.joinable()) waker.join();
    // The waker's own frame does not count, nor the one frame that follows every request.
    return drawn - before - 2;
}

}  // namespace

int main() {
    const int frames = 200;
    // Alternating runs, so that both see the same load on the machine.
    Cost install{}, gallery{}, typing{};
    for (int i = 0; i < 2; ++i) {
        install.frame_ms += measure(Page::Install, false, frames).frame_ms / 2;
        gallery.frame_ms += measure(Page::Gallery, false, frames).frame_ms / 2;
        typing.frame_ms += measure(Page::Gallery, true, frames).frame_ms / 2;
    }
    auto row = [&](const char* name, const Cost& c) {
        fmt::print("{:<44} window thread {:6.3f} ms CPU per frame  ratio {:5.2f}x\n", name, c.frame_ms,
                   c.frame_ms / install.frame_ms);
    };
    row("install page, same window (reference)", install);
    row("gallery, all cards", gallery);
    row("gallery, a search typed one key per frame", typing);
    fmt::print("target: window-thread CPU per gallery frame <= 4 ms\n");
    fmt::print("idle gallery: {} frames drawn in one second without input (target 0)\n", idle_frames());
    return 0;
}
