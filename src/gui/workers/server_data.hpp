#pragma once
// Build-server data reaching the window through workers: the selected profile's build index and
// the device catalogue with its cache file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "gui/toolkit/ui_context.hpp"
#include "gui/workers/shared.hpp"
#include "release/records.hpp"

namespace brenvik::gui {

// The selected profile's build index as fetched from the server.
namespace index_fetch {
struct Idle {};
struct Loading {
    std::uint64_t ticket = 0;  // tells this fetch's result from a superseded one's
};
struct Loaded {
    Index index;
};
struct Failed {
    std::string text;
};
}  // namespace index_fetch
using IndexFetch = std::variant<index_fetch::Idle, index_fetch::Loading, index_fetch::Loaded, index_fetch::Failed>;

// Sets `index` to Loading with a new ticket at once and fetches the index of `device_id` on a
// worker thread.
void start_index_fetch(std::string server, std::string device_id, SharedHandle<IndexFetch> index, UiHandle ui);

// Fetches the index of `device_id` and stores the outcome, but only while `index` still holds the
// Loading state of this fetch (`ticket`): a result for a profile no longer selected, or one a newer
// fetch has superseded, is dropped. Asks for a repaint when it stored something.
void index_fetch_worker(std::string server, std::string device_id, SharedHandle<IndexFetch> index, UiHandle ui,
                        std::uint64_t ticket);

// The catalogue refresh that window start-up runs once when a server is set: a good reply replaces
// the shared catalogue and its cache file; anything else leaves both as they were.
void catalog_refresh_worker(std::string server, std::filesystem::path cache_path, SharedHandle<Catalog> catalog);

}  // namespace brenvik::gui
