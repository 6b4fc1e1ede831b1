// Install page work column. Not drawn yet.
#include "gui/screens.hpp"

namespace brenvik::gui {

void draw_work_column(AppState&, ImVec2, const ImRect&, bool) {}

void refresh_local_builds(AppState& app) {
    app.local_builds.clear();
    app.selected_local_build.reset();
}

}  // namespace brenvik::gui
