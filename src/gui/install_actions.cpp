// Install actions and the wipe confirmation. Not drawn yet.
#include "gui/screens.hpp"

namespace brenvik::gui {

FloatingWindow build_wipe_confirm_window() { return FloatingWindow{"Xác nhận xoá dữ liệu"}; }

void draw_wipe_confirm_body(const std::string&, std::string&, bool&, bool&) {}

}  // namespace brenvik::gui
