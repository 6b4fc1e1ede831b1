#pragma once
// What the install page's status column shows, derived each frame from the device snapshot, the
// log and the profiles. Kept apart from the drawing so that it can be checked without a screen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/device_watch.hpp"
#include "gui/palette.hpp"
#include "gui/task_output.hpp"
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

}  // namespace brenvik::gui
