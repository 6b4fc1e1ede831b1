// Device information window. Not drawn yet.
#include "gui/screens.hpp"

namespace brenvik::gui {

DeviceInfoFetch fetch_device_info(AppState&, GalleryCard&) { return info_fetch::Unavailable{}; }

void draw_device_info_modal(const GalleryCard&, const DeviceInfoFetch&, bool&) {}

}  // namespace brenvik::gui
