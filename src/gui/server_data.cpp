// Server data for the window. No fetch yet.
#include "gui/screens.hpp"

namespace brenvik::gui {

void start_index_fetch(AppState&) {}

void catalog_refresh_worker(std::string, std::filesystem::path, SharedHandle<Catalog>) {}

}  // namespace brenvik::gui
