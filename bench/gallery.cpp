// Gallery benchmark (run under Xvfb: bench/gallery.sh). For the real window with Mesa's software
// renderer, on the supported-devices page, window-thread CPU per frame against the install page of
// the same window with the same data (the reference), in three settings:
//   - synthetic lists (172 community devices, a 200-entry catalogue), redrawn and with a search
//     typed one character per frame;
//   - the real lists: the built-in profile, the carried community list and a catalogue that adds
//     two devices of its own (175 cards);
//   - a catalogue of 100,000 entries, redrawn and with a search typed; and the frames from the
//     switch to the gallery page until it shows the full list (built off the window thread);
// and frames drawn while nothing happens for a second (the idle page draws nothing).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gui/toolkit/imgui_ext.hpp"
#include "gui/window.hpp"
#include "main/options.hpp"
#include "profiles/community.hpp"
#include "window_bench_support.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::bench;

namespace {

double thread_cpu_ms() { return bench::cpu_ms(CLOCK_THREAD_CPUTIME_ID); }
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

// The carried community list and a catalogue that covers a few of its devices and adds two: with
// the built-in profile, 175 cards.
void fill_real_lists(AppState& app) {
    app.community = load_community_list(app.profiles);
    Catalog catalog;
    for (std::size_t i = 0; i < app.community.size(); i += 9)
        catalog[app.community[i].id] = CatalogEntry{"", "", std::nullopt, false, "", {"Wi-Fi", "Màn hình"}, {"Windows"}};
    catalog["extra1"] = CatalogEntry{"Lenovo Tab Extra 1", "SM8650", std::nullopt, false, "", {}, {}};
    catalog["extra2"] = CatalogEntry{"Qualcomm Snapdragon 8 Gen 2 for Galaxy board", "SM8550", std::nullopt, false, "", {}, {}};
    std::lock_guard lock(app.catalog->mutex);
    app.catalog->value = std::move(catalog);
}

// A catalogue of 100,000 devices of its own, behind the real lists.
void fill_huge_catalogue(AppState& app) {
    app.community = load_community_list(app.profiles);
    Catalog catalog;
    for (int i = 0; i < 100'000; ++i)
        catalog[fmt::format("dev{:06}", i)] =
            CatalogEntry{fmt::format("{} Model {} Pro", kMakers[i % 18], i), fmt::format("SM{}", 7000 + i % 997),
                         std::nullopt, false, "", {"Wi-Fi", "Sạc"}, {"Windows"}};
    std::lock_guard lock(app.catalog->mutex);
    app.catalog->value = std::move(catalog);
}

using Fill = void (*)(AppState&);

struct Cost {
    double frame_ms = 0;  // window-thread CPU per frame
};

// Draws `frames` frames back to back on `page` and returns the mean window-thread CPU per frame.
// With `typing`, one character of a search is typed per frame (and the search starts over).
Cost measure(Fill fill, Page page, bool typing, int frames) {
    const std::string query = "xiaomi pad pro 12";
    int drawn = 0;
    double t0 = 0;
    Cost cost;
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.on_created = [&](AppState& app) {
        fill(app);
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
    run_bench_window(hooks);
    return cost;
}

// The switch from the install page to the gallery after 10 frames on the install page, until the
// page shows the full list: the most window-thread CPU any of those frames took, how many there
// were and how long it took. Each frame asks for the next one.
struct Switch {
    double longest_frame_ms = 0;
    int frames = 0;
    double until_full_ms = 0;
};

Switch page_switch(Fill fill) {
    int drawn = 0;
    double t0 = 0, wall0 = 0;
    Switch result;
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.on_created = [&](AppState& app) { fill(app); };
    hooks.after_frame = [&](AppState& app) {
        ++drawn;
        const double t = thread_cpu_ms();
        if (drawn == 10) {
            app.page = Page::Gallery;
            wall0 = now_ms();
        } else if (drawn > 10) {
            result.longest_frame_ms = std::max(result.longest_frame_ms, t - t0);
            ++result.frames;
            if (!app.gallery_cards.building()) {
                result.until_full_ms = now_ms() - wall0;
                return false;
            }
        }
        t0 = thread_cpu_ms();
        app.ui->request_repaint();
        return true;
    };
    run_bench_window(hooks);
    return result;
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
    run_bench_window(hooks);
    if (waker.joinable()) waker.join();
    // The waker's own frame does not count.
    return drawn - before - 1;
}

// The device information window over the gallery, its lists `rows` long each, scrolled from the
// top to the end in 40 steps, one a frame: the longest frame, as window-thread CPU and as wall time
// from one frame to the next (each asks for the next at once).
struct InfoScroll {
    double longest_cpu_ms = 0;
    double longest_wall_ms = 0;
};

InfoScroll info_window_scroll(int rows) {
    constexpr int kSteps = 40;
    int drawn = 0;
    double cpu0 = 0, wall0 = 0;
    InfoScroll result;
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.on_created = [&](AppState& app) {
        fill_real_lists(app);
        app.page = Page::Gallery;
        GalleryCard card;
        card.id = "bench";
        card.name = "Xiaomi Pad 6";
        card.status = "Ổn định";
        card.systems = {"macOS", "Windows"};
        for (int i = 0; i < rows; ++i) {
            card.features.push_back(fmt::format("Tính năng {} chạy ổn trên máy này", i));
            card.issues.push_back(fmt::format("Lỗi {}: còn chập chờn khi sạc", i));
        }
        app.gallery.info_card = std::move(card);
    };
    hooks.after_frame = [&](AppState& app) {
        ++drawn;
        const double cpu = thread_cpu_ms(), wall = now_ms();
        if (drawn > 10) {
            result.longest_cpu_ms = std::max(result.longest_cpu_ms, cpu - cpu0);
            result.longest_wall_ms = std::max(result.longest_wall_ms, wall - wall0);
        }
        if (drawn >= 10 + kSteps) return false;
        if (drawn >= 10)
            if (ImGuiWindow* w = ImGui::FindWindowByName("Thông tin thiết bị"))
                ImGui::SetScrollY(w, w->ScrollMax.y * static_cast<float>(drawn - 9) / kSteps);
        cpu0 = thread_cpu_ms();
        wall0 = now_ms();
        app.ui->request_repaint();
        return true;
    };
    run_bench_window(hooks);
    return result;
}

}  // namespace

int main() {
    const int frames = 200;
    auto row = [](const char* name, const Cost& c, const Cost& reference) {
        fmt::print("{:<46} window thread {:7.3f} ms CPU per frame  ratio {:6.2f}x\n", name, c.frame_ms,
                   c.frame_ms / reference.frame_ms);
    };
    // Alternating runs, so that both see the same load on the machine.
    struct Setting {
        const char* title;
        Fill fill;
        int frames;
        bool typing;
    };
    const Setting settings[] = {
        {"synthetic lists (323 cards)", fill_gallery, frames, true},
        {"real lists (175 cards)", fill_real_lists, frames, false},
        {"100,000 catalogue entries", fill_huge_catalogue, 50, true},
    };
    for (const auto& s : settings) {
        Cost install{}, gallery{}, typing{};
        for (int i = 0; i < 2; ++i) {
            install.frame_ms += measure(s.fill, Page::Install, false, s.frames).frame_ms / 2;
            gallery.frame_ms += measure(s.fill, Page::Gallery, false, s.frames).frame_ms / 2;
            if (s.typing) typing.frame_ms += measure(s.fill, Page::Gallery, true, s.frames).frame_ms / 2;
        }
        fmt::print("{}:\n", s.title);
        row("  install page, same window (reference)", install, install);
        row("  gallery, all cards", gallery, install);
        if (s.typing) row("  gallery, a search typed one key per frame", typing, install);
    }
    fmt::print("target: gallery frame <= 1.2x the install page (real lists and 100,000 entries)\n");
    for (int run = 0; run < 3; ++run) {
        const Switch sw = page_switch(fill_huge_catalogue);
        fmt::print("switching to the gallery with 100,000 catalogue entries: longest frame {:.1f} ms window-thread "
                   "CPU (target <= 50 ms) over {} frames; full list after {:.0f} ms\n",
                   sw.longest_frame_ms, sw.frames, sw.until_full_ms);
    }
    for (const int rows : {5, 20'000}) {
        const InfoScroll scroll = info_window_scroll(rows);
        fmt::print("information window, {} features and {} issues, scrolled to the end: longest frame {:.1f} ms "
                   "window-thread CPU, {:.1f} ms wall (target < 50 ms)\n",
                   rows, rows, scroll.longest_cpu_ms, scroll.longest_wall_ms);
    }
    fmt::print("idle gallery: {} frames drawn in one second without input (target 0)\n", idle_frames());
    return 0;
}
