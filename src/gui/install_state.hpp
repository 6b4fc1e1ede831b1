#pragma once
// What the install page keeps between frames.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gui/toolkit/log_view.hpp"
#include "gui/workers/local_builds.hpp"

namespace brenvik::gui {

// An install waiting for the wipe confirmation.
struct PendingInstall {
    std::vector<std::string> args;  // "install", "--from", the folder
    std::string typed;
};

struct InstallPageState {
    std::vector<LocalBuild> local_builds;
    std::optional<std::size_t> selected_local_build;
    std::optional<PendingInstall> pending_install;
    bool single_boot = false;
    bool multi_boot = true;
    // Layout memory: the status column's device section as measured in the last frame, and the
    // log card's view.
    float status_content_height = 220.0f;
    LogView log_view;
};

}  // namespace brenvik::gui
