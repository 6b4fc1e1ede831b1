#pragma once
// The install page: the status column beside the work column, following the connected device.
// The decisions it takes each frame are exposed for tests.
#include <optional>
#include <utility>

#include "device/match.hpp"
#include "gui/app.hpp"
#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

// Draws the page over `panel` (screen coordinates).
void draw_install_page(AppState& app, const ImRect& panel);

// The page's two columns in the panel's available rectangle: 40 % and 60 % of what is left after
// the 16-point gap between them.
std::pair<ImRect, ImRect> install_page_columns(const ImRect& panel);

// Install, boot and download are allowed only for a matched device whose bootloader is not locked.
bool actions_allowed(const std::optional<DeviceMatch>& match);

// Keeps the selected profile on the connected device's. On a change the build index starts over
// and the local builds are rescanned with `refresh`.
std::optional<DeviceMatch> follow_connected_device(AppState& app, const DeviceWatch& snapshot,
                                                   void (*refresh)(AppState&));

// The local builds are rescanned during every third whole second of input time, never while a
// task runs.
bool rescan_due(double input_time, bool task_running);

// Rescans with `refresh` and keeps the user's choice when the list of folders did not change.
void rescan_local_builds(AppState& app, void (*refresh)(AppState&));

}  // namespace brenvik::gui
