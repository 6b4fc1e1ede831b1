#pragma once
// The screens of the window and the pieces they share across files. Each screen draws anew from
// the application record at every frame.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app.hpp"
#include "gui/imgui_ext.hpp"
#include "gui/widgets.hpp"

namespace brenvik::gui {

// Install page, left column: connection state, connected device and running task
// (status_column.cpp). `spacing` is the page's item spacing, `column` the column's rectangle.
void draw_status_column(AppState& app, ImVec2 spacing, const DeviceWatch& snapshot, const ImRect& column);

// Install page, right column: the builds and options cards above the log card (work_column.cpp).
void draw_work_column(AppState& app, ImVec2 spacing, const ImRect& column, bool allowed);

// Rescans the disk for the selected profile's builds, replaces `local_builds` and selects the first
// entry (or none) (work_column.cpp).
void refresh_local_builds(AppState& app);

// The wipe confirmation window and its content (install_actions.cpp).
FloatingWindow build_wipe_confirm_window();
void draw_wipe_confirm_body(const std::string& partition_text, std::string& typed, bool& cancel, bool& confirm);

// Server data (server_data.cpp): the selected profile's build index, and the catalogue refresh that
// window start-up runs once when a server is set.
void start_index_fetch(AppState& app);
void catalog_refresh_worker(std::string server, std::filesystem::path cache_path, SharedHandle<Catalog> catalog);

// Supported-devices gallery (gallery.cpp).
void draw_device_gallery(AppState& app);
// The picture address of a profile's device, or nothing (placeholder).
std::optional<std::string> picture_source_of_profile(const Device& device);
// The bytes of an embedded device picture by file name, or nothing.
std::optional<std::string_view> embedded_picture(std::string_view name);

// Device information window (device_info.cpp): the card's device state, merged into the card when
// loaded; and the window's content, which may set `close`.
DeviceInfoFetch fetch_device_info(AppState& app, GalleryCard& card);
void draw_device_info_modal(const GalleryCard& card, const DeviceInfoFetch& state, bool& close);

}  // namespace brenvik::gui
