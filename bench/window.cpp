// Window benchmark (run under Xvfb: bench/window.sh). Measures, for the real window with Mesa's
// software renderer:
//   - start to first frame: from before the window is opened to the first presented frame, in
//     this process and, for a fresh process, from its spawn to its first frame (median of 9),
//     against a bare GLFW window's first cleared frame (target: at most 1.2x on a quiet machine);
//   - CPU time per frame with a 1 MB log, against the same frame with an empty log (the
//     reference), both on the window thread and for the whole process (the renderer's threads);
//   - the install page with a running task, four server builds and a 1 MB log; the animated
//     waiting state; and how many frames a connected device with no task draws while idle.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include "gui/window.hpp"
#include "main/options.hpp"
#include "window_bench_support.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::bench;

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string megabyte_log() {
    std::string text;
    for (int i = 0; text.size() < 1'000'000; ++i)
        text += fmt::format("  Đang tải {:6} / 16384  payload.img  {:3}%  sending sparse 'tolvex' {}/12\n", i, i % 100,
                            i % 12 + 1);
    return text;
}

struct FrameCost {
    double thread_ms;
    double process_ms;
    double wall_ms;
};

// Mean cost of `frames` frames, measured after 5 warm-up frames (fonts uploaded, the log laid
// out once).
struct FrameMeter {
    int frames;
    int drawn = 0;
    double t0 = 0, p0 = 0, w0 = 0;
    FrameCost cost{};

    // Counts one drawn frame; true once the measured frames are done and `cost` is set.
    bool count() {
        ++drawn;
        if (drawn == 5) {
            t0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
            p0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
            w0 = now_ms();
        }
        if (drawn != 5 + frames) return false;
        cost = {(cpu_ms(CLOCK_THREAD_CPUTIME_ID) - t0) / frames, (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - p0) / frames,
                (now_ms() - w0) / frames};
        return true;
    }
};

// A watcher that always sees the built-in profile's device in fastboot mode.
WatchTools fastboot_tools() {
    WatchTools t = idle_tools();
    t.fastboot_devices = [] { return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"F1"}); };
    t.fastboot_product = [](const std::string&) { return std::optional<std::string>("sheng"); };
    return t;
}

// Four published builds, as the builds card would show them.
Index four_builds() {
    Index index;
    for (int i = 0; i < 4; ++i)
        index.build.push_back(Build{fmt::format("os{}", i), fmt::format("os{}-2026-0{}", i, i + 1),
                                    fmt::format("2026-0{}-1{}", i + 1, i),
                                    {FileEntry{"boot", fmt::format("sheng/boot{}.img", i), 64u << 20,
                                               std::string(64, 'a')}}});
    return index;
}

// The install page with a 1 MB log, four server builds and a running task whose output moves
// its progress bar every frame: mean cost per frame.
FrameCost measure_running_task(int frames) {
    FrameMeter meter{frames};
    std::optional<Child> sleeper;
    WindowHooks hooks;
    hooks.watch_tools = fastboot_tools();
    hooks.on_created = [&](AppState& app) {
        {
            std::lock_guard lock(app.log->mutex);
            app.log->text = megabyte_log() + "» brenvik install --from /e/images/os0 --device sheng\n";
        }
        // A server, so that the builds card lists the loaded index's builds.
        app.server = "https://example.org/dl";
        {
            std::lock_guard lock(app.index->mutex);
            app.index->value = index_fetch::Loaded{four_builds()};
        }
        // A real child in the task slot, so that the page shows its running-task state.
        auto child = Child::spawn(ProcessSpec{"sleep", {"600"}}, {false, false, false, true});
        if (child) {
            std::lock_guard lock(app.task->mutex);
            app.task->child = std::move(*child);
        }
    };
    hooks.after_frame = [&](AppState& app) {
        if (meter.count()) {
            std::lock_guard lock(app.task->mutex);
            if (app.task->child) {
                (void)app.task->child->kill_tree();
                app.task->child->wait();
                app.task->child.reset();
            }
            return false;
        }
        append_log(*app.log, fmt::format("Sending sparse 'tolvex' {}/12 (65536 KB) OKAY", meter.drawn % 12 + 1));
        app.ui->request_repaint();
        return true;
    };
    run_bench_window(hooks);
    return meter.cost;
}

// Waiting for a device: the frames the connection drawing asks for itself, every 16 ms.
FrameCost measure_waiting(int frames) {
    FrameMeter meter{frames};
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.after_frame = [&](AppState&) { return !meter.count(); };
    run_bench_window(hooks);
    return meter.cost;
}

// A connected device and no task: frames drawn during 2 idle seconds, once the device is shown.
int frames_while_connected_and_idle() {
    std::atomic<int> drawn = 0, idle_frames = -1;
    std::atomic<bool> counting = false, closing = false;
    WindowHooks hooks;
    hooks.watch_tools = fastboot_tools();
    hooks.after_frame = [&](AppState& app) {
        ++drawn;
        if (closing) return false;
        bool connected;
        {
            std::lock_guard lock(app.device_watch->mutex);
            connected = std::holds_alternative<watch::Fastboot>(app.device_watch->value);
        }
        if (connected && !counting.exchange(true)) {
            // Let the frames that follow the change settle, count for 2 seconds, then wake the
            // window once to close it.
            std::thread([ui = app.ui, &drawn, &idle_frames, &closing] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const int before = drawn;
                std::this_thread::sleep_for(std::chrono::seconds(2));
                idle_frames = drawn - before;
                closing = true;
                ui->request_repaint();
            }).detach();
        }
        return true;
    };
    run_bench_window(hooks);
    return idle_frames;
}

// Draws `frames` frames back to back (each asks for the next) and returns the mean cost.
FrameCost measure_frames(const std::string& log_text, int frames, int appended_per_frame) {
    FrameMeter meter{frames};
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.on_created = [&](AppState& app) {
        std::lock_guard lock(app.log->mutex);
        app.log->text = log_text;
    };
    hooks.after_frame = [&](AppState& app) {
        if (meter.count()) return false;
        for (int i = 0; i < appended_per_frame; ++i) append_log(*app.log, "» một dòng mới của tác vụ đang chạy");
        app.ui->request_repaint();
        return true;
    };
    run_bench_window(hooks);
    return meter.cost;
}

// One frame that meets a whole new 1 MB log (laid out from scratch), on the window thread.
double first_sight_of_log(const std::string& log_text) {
    int drawn = 0;
    double t0 = 0, cost = 0;
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.after_frame = [&](AppState& app) {
        ++drawn;
        if (drawn == 5) {
            {
                std::lock_guard lock(app.log->mutex);
                app.log->text = log_text;
                ++app.log->generation;
            }
            t0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        } else if (drawn == 6) {
            cost = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - t0;
            return false;
        }
        app.ui->request_repaint();
        return true;
    };
    run_bench_window(hooks);
    return cost;
}

// The streaming child: 1 MB of progress lines in pieces of about 10 KB, one every 20 ms (a
// download or flash reporting progress quickly), about two seconds in all.
int stream_child() {
    const std::string text = megabyte_log();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', std::min(at + 10'000, text.size() - 1)) + 1;
        std::fwrite(text.data() + at, 1, end - at, stdout);
        std::fflush(stdout);
        at = end;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

struct CoreUse {
    double cores = 0;  // process CPU seconds per wall second
    double seconds = 0;
    int frames = 0;
};

// From the start of a task that streams 1 MB until its end line is in the log: the window
// process's CPU (window thread, renderer threads and the task's readers) per wall second.
CoreUse measure_streaming_task() {
    CoreUse use;
    double p0 = 0, w0 = 0;
    bool started = false;
    WindowHooks hooks;
    hooks.watch_tools = fastboot_tools();
    hooks.after_frame = [&](AppState& app) {
        if (!started) {
            started = true;
            p0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
            w0 = now_ms();
            start_task(TaskShared{app.task, app.log, app.ui},
                       std::expected<std::filesystem::path, std::string>(current_exe().value_or("")),
                       {"--stream-child"}, std::nullopt);
            return true;
        }
        ++use.frames;
        bool ended = false;
        if (!task_running(*app.task)) {
            std::lock_guard lock(app.log->mutex);
            // Output still in the pipe when the child ended comes after the end line.
            ended = app.log->text.size() > 1'000'000 && app.log->text.find("✓ Xong") != std::string::npos;
        }
        if (!ended) return true;
        use.seconds = (now_ms() - w0) / 1e3;
        use.cores = (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - p0) / 1e3 / use.seconds;
        return false;
    };
    run_bench_window(hooks);
    return use;
}

// The reference: the same window with the 1 MB log already shown and nothing happening, over
// `seconds` of wall time.
CoreUse measure_idle_with_log(double seconds) {
    CoreUse use;
    use.seconds = seconds;
    std::atomic<bool> closing = false;
    double p0 = 0;
    std::thread timer;
    WindowHooks hooks;
    // A connected device, so that no waiting animation draws.
    hooks.watch_tools = fastboot_tools();
    hooks.on_created = [&](AppState& app) {
        std::lock_guard lock(app.log->mutex);
        app.log->text = megabyte_log() + "✓ Xong\n";
    };
    hooks.after_frame = [&](AppState& app) {
        if (closing) {
            use.cores = (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - p0) / 1e3 / seconds;
            return false;
        }
        ++use.frames;
        if (!timer.joinable()) {
            // Let the first frames settle, then measure.
            timer = std::thread([&, ui = app.ui] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                p0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                closing = true;
                ui->request_repaint();
            });
        }
        return true;
    };
    run_bench_window(hooks);
    if (timer.joinable()) timer.join();
    return use;
}

// In this process: from before the window opens to its first presented frame.
double first_frame_in_process() {
    double start = now_ms(), first = 0;
    WindowHooks hooks;
    hooks.watch_tools = idle_tools();
    hooks.after_frame = [&](AppState&) {
        first = now_ms();
        return false;
    };
    run_bench_window(hooks);
    return first - start;
}

// The reference: the same window options with nothing but a cleared first frame.
int bare_window_child() {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(1280, 800, "Brenvik Tool", nullptr, nullptr);
    if (!w) return 1;
    glfwMakeContextCurrent(w);
    glClearColor(0.95f, 0.95f, 0.97f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(w);
    std::fputc('!', stdout);
    std::fflush(stdout);
    glfwTerminate();
    return 0;
}

// A fresh process of this benchmark, from its spawn until it reports its first frame.
double first_frame_new_process(const char* mode) {
    auto exe = current_exe();
    double start = now_ms();
    auto child = Child::spawn(ProcessSpec{exe->string(), {mode}}, {false, true, false, false});
    if (!child) return -1;
    char c;
    child->read_stdout(std::span<char>(&c, 1));
    double done = now_ms();
    child->wait();
    return done - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--first-frame-child") == 0) {
        WindowHooks hooks;
        hooks.watch_tools = idle_tools();
        hooks.after_frame = [](AppState&) {
            std::fputc('!', stdout);
            std::fflush(stdout);
            return false;
        };
        return run_window_with(profiles(), "/nonexistent-engine", hooks) ? 0 : 1;
    }

    if (argc > 1 && std::strcmp(argv[1], "--bare-window-child") == 0) return bare_window_child();
    if (argc > 1 && std::strcmp(argv[1], "--stream-child") == 0) return stream_child();
    if (argc > 1 && std::strcmp(argv[1], "--stream") == 0) {
        // The streaming figures only.
        auto streaming = measure_streaming_task();
        auto idle = measure_idle_with_log(std::max(streaming.seconds, 1.0));
        fmt::print("task streaming 1 MB: {:.2f} cores over {:.2f} s, {} frames\n", streaming.cores, streaming.seconds,
                   streaming.frames);
        fmt::print("reference, idle with the log full: {:.2f} cores over {:.2f} s, {} frames\n", idle.cores, idle.seconds,
                   idle.frames);
        fmt::print("target: at most 0.3 cores while streaming\n");
        return 0;
    }

    double in_process = first_frame_in_process();
    // Alternating runs, so that both see the same load on the machine; the medians are compared,
    // as a shared machine gives the odd run a long stall.
    std::vector<double> fresh_runs, bare_runs;
    for (int i = 0; i < 9; ++i) {
        fresh_runs.push_back(first_frame_new_process("--first-frame-child"));
        bare_runs.push_back(first_frame_new_process("--bare-window-child"));
    }
    auto median = [](std::vector<double> v) {
        std::ranges::nth_element(v, v.begin() + v.size() / 2);
        return v[v.size() / 2];
    };
    const double fresh = median(fresh_runs), bare = median(bare_runs);
    fmt::print("start to first frame: {:.1f} ms in process, {:.1f} ms from spawn (target < 500 ms)\n", in_process, fresh);
    fmt::print("reference, a bare window's first cleared frame from spawn: {:.1f} ms  ratio {:.2f}x\n", bare,
               fresh / bare);

    if (argc > 1 && std::strcmp(argv[1], "--start") == 0) return 0;  // the start-up figures only

    const int frames = 200;
    auto empty = measure_frames("", frames, 0);
    auto big = measure_frames(megabyte_log(), frames, 0);
    auto growing = measure_frames(megabyte_log(), frames, 20);
    auto row = [&](const char* name, const FrameCost& c) {
        fmt::print("{:<34} window thread {:6.3f} ms CPU  process {:6.3f} ms CPU  wall {:6.3f} ms  ratio {:5.2f}x\n", name,
                   c.thread_ms, c.process_ms, c.wall_ms, c.thread_ms / empty.thread_ms);
    };
    row("empty log (reference)", empty);
    row("1 MB log", big);
    row("1 MB log, 20 lines added per frame", growing);
    fmt::print("target: window-thread CPU per frame with a 1 MB log < 4 ms\n");
    auto running = measure_running_task(frames);
    row("install page, 1 MB log, 4 builds, running task", running);
    auto waiting = measure_waiting(120);
    row("install page waiting (animated)", waiting);
    fmt::print("target: both at most 4 ms window-thread CPU per frame\n");
    fmt::print("frames drawn in 2 idle seconds with a connected device and no task: {} (target 0)\n",
               frames_while_connected_and_idle());
    fmt::print("one frame laying out a whole new 1 MB log: {:.1f} ms window-thread CPU (once per clear)\n",
               first_sight_of_log(megabyte_log()));
    return 0;
}
