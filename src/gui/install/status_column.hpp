#pragma once
// The install page's status column: the connection drawing, then the connection steps, the
// connected device or the running task. What it shows is derived each frame from the device
// snapshot, the log and the profiles, apart from the drawing so that it can be checked without a
// screen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/probe.hpp"
#include "gui/app.hpp"
#include "gui/toolkit/imgui_ext.hpp"
#include "gui/toolkit/palette.hpp"
#include "profiles/records.hpp"

namespace brenvik::gui {

// The connection in words. `step` counts the connection steps done: 0..3 while waiting, 4 when a
// device is connected.
struct ConnectionStatus {
    std::string title;
    std::string detail;
    Rgba color;
    int step = 0;
};
ConnectionStatus connection_status(const DeviceWatch& snapshot);

// A task's progress as a fraction num / den (num <= den, den > 0), kept whole so that its
// percentage is exact.
struct Progress {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
    double fraction() const { return static_cast<double>(num) / static_cast<double>(den); }
    int percent() const;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// The progress one output line tells: a percentage ("12%"), else a sparse chunk being sent
// ("Sending sparse 'x' 3/12" means chunk 2 of 12 is done).
std::optional<Progress> line_progress(std::string_view line);

// The title of a running task, by the command word it was started with.
std::string_view task_title(std::string_view command_word);

struct RunningTask {
    std::string title;  // "Đang chạy…" and the like
    std::optional<Progress> progress;
    std::string last_line;
};
// Reads the running task from the log: the text after the last echo line of a started child.
RunningTask running_task(std::string_view log_text);

// The connected-device block.
struct DeviceChip {
    std::string text;
    Rgba color;
};
struct ConnectedDevice {
    std::string name;
    DeviceChip support;
    DeviceChip bootloader;
    std::vector<std::pair<std::string, std::string>> facts;  // label, value
    bool unlock_warning = false;
    std::optional<std::size_t> profile;  // index of the matched profile
};
// Nothing when no adb or fastboot device is connected.
std::optional<ConnectedDevice> connected_device(const std::vector<Device>& profiles,
                                                const std::vector<Community>& community,
                                                const DeviceWatch& snapshot);

// Draws the column. `spacing` is the page's item spacing, `column` the column's rectangle.
void draw_status_column(AppState& app, ImVec2 spacing, const DeviceWatch& snapshot, const ImRect& column);

}  // namespace brenvik::gui
