/*
 * Tracks each device id's server information in a shared map: the first query for an id stores
 * Loading and starts a detached worker, which later stores Loaded or Unavailable and asks for a
 * frame.
 */
#include "gui/workers/info_fetch.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/text.hpp"
#include "release/catalog.hpp"
#include "release/server.hpp"

namespace brenvik::gui {
namespace {

DeviceInfoFetch fetch_outcome(const std::string& server, const std::string& id) {
    auto base = join_server_url(server, id);
    // Every failure, URL, request or parse, becomes Unavailable with no text kept.
    if (!base) return info_fetch::Unavailable{};
    auto body = http_get_text(fmt::format("{}/info.toml", *base));
    if (!body) return info_fetch::Unavailable{};
    auto info = parse_device_info(*body);
    if (!info) return info_fetch::Unavailable{};
    return info_fetch::Loaded{std::move(*info)};
}

}  // namespace

DeviceInfoFetch device_info_state(const std::string& server, const std::string& id,
                                  const SharedHandle<DeviceInfoFetches>& infos, const UiHandle& ui) {
    if (trim(server).empty()) return info_fetch::Unavailable{};
    std::lock_guard lock(infos->mutex);
    if (auto it = infos->value.find(id); it != infos->value.end()) return it->second;
    // Loading is stored under the lock before the thread starts, so a later query for this id
    // starts no second fetch.
    infos->value.emplace(id, info_fetch::Loading{});
    std::thread(device_info_fetch_worker, server, id, infos, ui).detach();
    return info_fetch::Loading{};
}

void device_info_fetch_worker(std::string server, std::string id, SharedHandle<DeviceInfoFetches> infos, UiHandle ui) {
    DeviceInfoFetch outcome = fetch_outcome(server, id);
    {
        std::lock_guard lock(infos->mutex);
        infos->value[id] = std::move(outcome);
    }
    if (ui) ui->request_repaint();
}

}  // namespace brenvik::gui
