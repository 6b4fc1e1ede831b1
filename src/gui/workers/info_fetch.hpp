#pragma once
// Devices' information from the build server, fetched once per device id for the window's life by
// a worker thread each.
#include <map>
#include <string>
#include <variant>

#include "gui/toolkit/ui_context.hpp"
#include "gui/workers/shared.hpp"
#include "release/records.hpp"

namespace brenvik::gui {

// One device's information from the server.
namespace info_fetch {
struct Loading {};
struct Loaded {
    DeviceInfo info;
};
struct Unavailable {};
}  // namespace info_fetch
using DeviceInfoFetch = std::variant<info_fetch::Loading, info_fetch::Loaded, info_fetch::Unavailable>;

using DeviceInfoFetches = std::map<std::string, DeviceInfoFetch>;

// The state of device `id`'s information: Unavailable without a server; else what `infos` holds,
// or Loading with its fetch started now when it holds nothing yet.
DeviceInfoFetch device_info_state(const std::string& server, const std::string& id,
                                  const SharedHandle<DeviceInfoFetches>& infos, const UiHandle& ui);

// The fetch worker of one device: stores Loaded or Unavailable under `id`, then asks for a frame.
void device_info_fetch_worker(std::string server, std::string id, SharedHandle<DeviceInfoFetches> infos, UiHandle ui);

}  // namespace brenvik::gui
