#pragma once
// Build-server data reaching the window through workers: the selected profile's build index and
// the device catalogue with its cache file.
#include <cstdint>
#include <string>

#include "gui/records.hpp"
#include "gui/ui_context.hpp"

namespace brenvik::gui {

// Fetches the index of `device_id` and stores the outcome, but only while `index` still holds the
// Loading state of this fetch (`ticket`): a result for a profile no longer selected, or one a newer
// fetch has superseded, is dropped. Asks for a repaint when it stored something.
void index_fetch_worker(std::string server, std::string device_id, SharedHandle<IndexFetch> index, UiHandle ui,
                        std::uint64_t ticket);

}  // namespace brenvik::gui
