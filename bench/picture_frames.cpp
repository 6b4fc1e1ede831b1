// Picture frames benchmark (run under Xvfb: bench/picture_frames.sh). The real window with Mesa's
// software renderer shows the supported-devices page while four 16-bit 8192 x 8192 interlaced PNGs
// (about 0.5 MB each) come from a loopback build server and decode on the picture workers; then the
// same with four progressive 8192 x 8192 JPEGs, each holding most of the decoders' budget for a
// while. Each frame types another search, so that every frame brings a new device card whose
// picture is carried inside the program and decoded on the window thread, while the four server
// cards stay shown. A warm-up first shows one small server picture, so that the workers, the HTTP
// library and the page have started. Measured: the longest frame until all four pictures are shown
// and over the whole run (wall time from one frame to the next, every frame asking for the next at
// the display's pace of 60 a second, so that a frame takes at least 16.7 ms and one that waited
// shows as longer), and the window process's peak memory, against a reference run side by side in
// which the server answers the four pictures with 404.
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/app.hpp"
#include "gui/toolkit/device_pictures.hpp"
#include "gui/toolkit/pictures.hpp"
#include "picture_fixtures.hpp"
#include "profiles/community.hpp"
#include "window_bench_support.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::bench;
namespace fs = std::filesystem;

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// tests/support/http_server.py serving `root` in a child process; it prints its port first.
struct Server {
    pid_t pid = -1;
    int port = 0;
    Server(const fs::path& script, const fs::path& root, const fs::path& log) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", script.c_str(), "--root", root.c_str(), "--log", log.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port = line.empty() ? 0 : std::stoi(line);
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

constexpr int kMostFrames = 1024;

// A small picture the warm-up card shows.
const std::string kWarmupImage = "/pictures/warmup.png";

struct Run {
    double longest_frame_ms = 0;
    double longest_cpu_ms = 0;  // window-thread CPU
    int frames = 0;
    double frame_ms[kMostFrames] = {};
    // Until the last of the four pictures was shown: frames and how long.
    int frames_while_decoding = 0;
    double decoding_ms = 0;
    std::uint64_t textures = 0;  // textures uploaded
    double peak_mb = 0;
};

// One window in a child process of its own; `images` are the four cards' picture paths. With
// `until_shown` it goes on until they are all shown.
Run run_window(const std::string& base, const std::vector<std::string>& images, bool until_shown) {
    // The frame figures travel back through a shared page.
    auto* shared =
        static_cast<Run*>(mmap(nullptr, sizeof(Run), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *shared = Run{};
    const Measured m = measured([&] {
        std::vector<std::string> queries;
        double last = 0, last_cpu = 0, first = 0;
        bool all_shown = false, warm = false;
        int drawn = 0;
        std::size_t next_query = 0;
        WindowHooks hooks;
        hooks.watch_tools = idle_tools();
        hooks.on_created = [&](AppState& app) {
            app.community = load_community_list(app.profiles);
            std::string all_ids;
            for (const auto& c : app.community) {
                if (!embedded_picture(c.id + ".jpg")) continue;
                queries.push_back(c.id);
                all_ids += c.id + " ";
            }
            // Two sweeps: the second draws pictures already held.
            const std::size_t one = queries.size();
            for (std::size_t i = 0; i < one; ++i) queries.push_back(queries[i]);
            Catalog catalog;
            // Their SoC text names every device, so every search keeps them shown.
            for (std::size_t i = 0; i < images.size(); ++i)
                catalog[fmt::format("big{}", i)] =
                    CatalogEntry{fmt::format("Big picture {}", i), all_ids, images[i], true, "", {}, {}};
            // Shown alone first, so that the workers, the HTTP library and the page have started
            // before the frames are measured.
            catalog["warmup"] = CatalogEntry{"Warmup", "", kWarmupImage, true, "", {}, {}};
            {
                std::lock_guard lock(app.catalog->mutex);
                app.catalog->value = std::move(catalog);
            }
            app.server = base + "/dl";
            app.page = Page::Gallery;
        };
        hooks.after_frame = [&](AppState& app) {
            const double t = now_ms(), cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
            ++drawn;
            // From the frame that first shows the full list: the first frames build the page.
            if (drawn > 3 && !app.gallery_cards.building() && !warm) {
                warm = picture(base + kWarmupImage).has_value() || drawn > 600;
                app.gallery.search_text = "warmup";
            } else if (warm) {
                if (last > 0 && shared->frames < kMostFrames) {
                    shared->longest_frame_ms = std::max(shared->longest_frame_ms, t - last);
                    shared->longest_cpu_ms = std::max(shared->longest_cpu_ms, cpu - last_cpu);
                    shared->frame_ms[shared->frames++] = t - last;
                }
                if (first == 0) first = t;
                if (!all_shown) {
                    all_shown = std::all_of(images.begin(), images.end(), [&](const std::string& image) {
                        return picture(base + image).has_value();
                    });
                    shared->frames_while_decoding = shared->frames;
                    shared->decoding_ms = t - first;
                }
                // Both sweeps, and on until the four pictures are shown (at most the frames kept).
                if (next_query >= queries.size() && (all_shown || !until_shown || shared->frames == kMostFrames)) {
                    shared->textures = picture_texture_changes();
                    return false;
                }
                app.gallery.search_text = queries[next_query++ % queries.size()];
            }
            last = now_ms();
            last_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
            // As an animation asks: the next frame at the display's pace (a plain repaint request
            // is served at most every 100 ms).
            app.ui->request_repaint_after(std::chrono::milliseconds(0));
            return true;
        };
        run_bench_window(hooks);
        return 0;
    });
    Run r = *shared;
    r.peak_mb = m.peak_mb;
    munmap(shared, sizeof(Run));
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_picture_frames PATH/TO/http_server.py\n");
        return 2;
    }
    const fs::path root = fs::temp_directory_path() / fmt::format("picture_frames_{}", getpid());
    fs::create_directories(root / "pictures");
    struct Scenario {
        const char* what;
        std::vector<std::string> images;
        std::vector<Run> runs;
    };
    std::vector<Scenario> scenarios{{"four 16-bit 8192 x 8192 interlaced PNGs", {}, {}},
                                    {"four progressive 8192 x 8192 JPEGs", {}, {}},
                                    {"reference: the server answers 404", {}, {}}};
    std::printf("Making the pictures...\n");
    for (int i = 0; i < 4; ++i) {
        const std::string png = flat_png(8192, 16, true, static_cast<char>(0x30 + 0x20 * i));
        std::ofstream(root / "pictures" / fmt::format("big{}.png", i), std::ios::binary) << png;
        scenarios[0].images.push_back(fmt::format("/pictures/big{}.png", i));
        scenarios[2].images.push_back(fmt::format("/pictures/none{}.png", i));
    }
    std::ofstream(root / "pictures" / "warmup.png", std::ios::binary) << flat_png(64, 8, false);
    // The JPEGs hold most of the decoders' budget each (384 MiB of coefficients) for seconds.
    const std::string jpeg = progressive_jpeg(8192);
    for (int i = 0; i < 4; ++i) {
        std::ofstream(root / "pictures" / fmt::format("big{}.jpg", i), std::ios::binary) << jpeg;
        scenarios[1].images.push_back(fmt::format("/pictures/big{}.jpg", i));
    }
    {
        Server server(argv[1], root, root / "requests.log");
        if (server.port == 0) {
            std::fprintf(stderr, "the loopback server did not start\n");
            return 1;
        }
        const std::string base = fmt::format("http://127.0.0.1:{}", server.port);
        // Alternating runs, so that all see the same load on the machine.
        for (int i = 0; i < 2; ++i)
            for (auto& s : scenarios) s.runs.push_back(run_window(base, s.images, &s != &scenarios.back()));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    struct Figures {
        double longest = 0, longest_decoding = 0, longest_cpu = 0, median = 0, p95 = 0, peak_mb = 0;
        int frames = 0, over_50 = 0, frames_while_decoding = 0;
        double decoding_ms = 0;
        std::uint64_t textures = 0;
    };
    const auto figures = [](const std::vector<Run>& runs) {
        Figures f;
        std::vector<double> all;
        for (const Run& r : runs) {
            f.longest = std::max(f.longest, r.longest_frame_ms);
            f.longest_cpu = std::max(f.longest_cpu, r.longest_cpu_ms);
            f.peak_mb = std::max(f.peak_mb, r.peak_mb);
            f.textures = r.textures;
            f.frames_while_decoding = std::max(f.frames_while_decoding, r.frames_while_decoding);
            f.decoding_ms = std::max(f.decoding_ms, r.decoding_ms);
            for (int i = 0; i < r.frames_while_decoding; ++i)
                f.longest_decoding = std::max(f.longest_decoding, r.frame_ms[i]);
            all.insert(all.end(), r.frame_ms, r.frame_ms + r.frames);
        }
        std::sort(all.begin(), all.end());
        f.frames = static_cast<int>(all.size());
        if (!all.empty()) {
            f.median = all[all.size() / 2];
            f.p95 = all[all.size() * 95 / 100];
        }
        f.over_50 = static_cast<int>(std::count_if(all.begin(), all.end(), [](double ms) { return ms >= 50; }));
        return f;
    };
    const Figures reference = figures(scenarios.back().runs);
    std::printf(
        "\nGallery with a new built-in picture every frame, two runs each (frame: wall time; CPU: window thread):\n");
    std::printf("  %-40s %8s %8s %9s %9s %7s %8s %8s\n", "", "median", "95%", "longest", "CPU max", "frames",
                ">=50 ms", "peak");
    for (const auto& s : scenarios) {
        const Figures f = figures(s.runs);
        std::printf("  %-40s %5.1f ms %5.1f ms %6.1f ms %6.1f ms %7d %8d %5.0f MB\n", s.what, f.median, f.p95,
                    f.longest, f.longest_cpu, f.frames, f.over_50, f.peak_mb);
        if (&s == &scenarios.back()) break;
        std::printf("    until all four were shown: %.0f ms, %d frames, the longest %.1f ms\n", f.decoding_ms,
                    f.frames_while_decoding, f.longest_decoding);
        std::printf("    against the reference: longest frame %.2fx, 95%% frame %.2fx, peak memory %.2fx\n",
                    f.longest / reference.longest, f.p95 / reference.p95, f.peak_mb / reference.peak_mb);
        std::printf("    the four pictures shown: %s; target: longest frame while they decode under 50 ms: %s; peak "
                    "memory under 1024 MB: %s\n",
                    f.textures >= reference.textures + 4 ? "yes" : "NO", f.longest_decoding < 50 ? "met" : "NOT met",
                    f.peak_mb < 1024 ? "met" : "NOT met");
    }
    return 0;
}
