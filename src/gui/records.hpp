#pragma once
// Plain records the window's screens share.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <optional>
#include <string>
#include <vector>

#include "gui/palette.hpp"
#include "profiles/records.hpp"
#include "release/records.hpp"

namespace brenvik::gui {

// A build found on disk for the selected profile.
struct LocalBuild {
    std::string label;
    std::string folder;
};

// An install waiting for the wipe confirmation.
struct PendingInstall {
    std::vector<std::string> args;  // "install", "--from", the folder
    std::string typed;
};

// One device of the supported-devices gallery.
struct GalleryCard {
    std::optional<std::string> picture;
    std::string id;
    std::string name;
    std::string soc;
    std::string status;
    Rgba status_color;
    std::string summary;
    std::vector<std::string> systems;
    std::vector<std::string> features;
    std::vector<std::string> issues;
    std::vector<Version> versions;
};

// The selected profile's build index as fetched from the server.
namespace index_fetch {
struct Idle {};
struct Loading {
    std::uint64_t ticket = 0;  // tells this fetch's result from a superseded one's
};
struct Loaded {
    Index index;
};
struct Failed {
    std::string text;
};
}  // namespace index_fetch
using IndexFetch = std::variant<index_fetch::Idle, index_fetch::Loading, index_fetch::Loaded, index_fetch::Failed>;

// One device's information from the server.
namespace info_fetch {
struct Loading {};
struct Loaded {
    DeviceInfo info;
};
struct Unavailable {};
}  // namespace info_fetch
using DeviceInfoFetch = std::variant<info_fetch::Loading, info_fetch::Loaded, info_fetch::Unavailable>;

// A value behind its own lock, shared by the window and its workers.
template <typename T>
struct Shared {
    std::mutex mutex;
    T value{};
};
template <typename T>
using SharedHandle = std::shared_ptr<Shared<T>>;

}  // namespace brenvik::gui
