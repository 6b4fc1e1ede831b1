// Install page status column. Not drawn yet.
#include "gui/screens.hpp"

namespace brenvik::gui {

void draw_status_column(AppState&, ImVec2, const DeviceWatch&, const ImRect&) {}

}  // namespace brenvik::gui
