#pragma once
// The install page's work column: the builds card and the texts it shows.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/app.hpp"
#include "gui/install_state.hpp"
#include "gui/toolkit/imgui_ext.hpp"
#include "release/records.hpp"

namespace brenvik::gui {

// Draws the column: the builds and options cards above the log card. `spacing` is the page's item
// spacing, `column` the column's rectangle; `allowed` when the connected device may be written.
void draw_work_column(AppState& app, ImVec2 spacing, const ImRect& column, bool allowed);

// The position of the next local build from `from` on that the builds card lists on its own: one
// whose folder text contains none of the server's build profiles. Nothing when none is left.
std::optional<std::size_t> next_local_only_build(std::span<const LocalBuild> builds,
                                                 std::span<const std::string> server_profiles, std::size_t from);

// The first local build whose folder ends with the server build's profile, compared component by
// component: the build's local copy.
std::optional<std::size_t> local_copy_of(std::span<const LocalBuild> builds, const std::string& profile);

// "{date} · {size:.1} GB" for a server build.
std::string server_build_subtitle(const Build& build);

// The summary chip of a local build: version and date as far as the folder tells them.
std::string local_build_summary(const std::filesystem::path& folder);

// "YYYY-MM-DD" of a time in UTC; times before 1970 count as 1970-01-01.
std::string utc_date_text(std::chrono::system_clock::time_point time);

}  // namespace brenvik::gui
