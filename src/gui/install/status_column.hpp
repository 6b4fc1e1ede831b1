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
#include "gui/workers/task_output.hpp"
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
