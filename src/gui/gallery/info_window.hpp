#pragma once
// Device information window: a device's card with the server's information merged in.
#include <cstddef>

#include "gui/app.hpp"
#include "gui/gallery_state.hpp"
#include "gui/workers/info_fetch.hpp"

namespace brenvik::gui {

// The card's device information state, merged into the card when loaded (the fetch starts on
// first sight of the device).
DeviceInfoFetch fetch_device_info(AppState& app, GalleryCard& card);

// The window's content, which may set `close`.
void draw_device_info_modal(const GalleryCard& card, const DeviceInfoFetch& state, bool& close);

// The window of the gallery's chosen card; Escape, a click beside it and "Đóng" close it.
void draw_device_info_window(AppState& app);

// Height of the window's list columns for these list lengths.
float info_column_height(std::size_t features, std::size_t issues);

}  // namespace brenvik::gui
