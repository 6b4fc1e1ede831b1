#pragma once
// Install options, the install and boot buttons of a build folder, and the wipe confirmation.
#include <filesystem>
#include <string>
#include <string_view>

#include "gui/app.hpp"

namespace brenvik::gui {

// The options card (its white frame included) with content at least `min_height` high.
void draw_options_card(AppState& app, float min_height);

// After the switches were drawn: switching one on turns the other off (MultiBoot wins when both
// were switched on in the same frame). Returns true when SingleBoot was just switched on.
bool apply_switch_exclusivity(bool single_before, bool multi_before, bool& single_boot, bool& multi_boot);

// "Khởi động" (SingleBoot) or "Cài" for one build folder; `enabled` when actions are allowed and
// no task runs.
void draw_install_buttons(AppState& app, bool enabled, const std::filesystem::path& folder);

// A soft button ("Huỷ", "Thử lại"): accent text on the accent tint, radius 12, at least 36 high.
bool accent_tint_button(const char* label);

// The sentence of the wipe window for a partition (or the text of a failed partition choice).
std::string wipe_sentence(const std::string& partition_text);

// "Huỷ" and "Xoá và cài"; the latter is enabled only when `typed` is exactly the wipe word.
void draw_wipe_confirm_buttons(bool& cancel, bool& confirm, const std::string& typed);

// The wipe confirmation window of the parked install (which holds at least three arguments): a
// confirmation starts it with the wipe word as its input, a cancel drops it.
void draw_wipe_window(AppState& app);

}  // namespace brenvik::gui
