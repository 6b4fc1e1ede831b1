/*
 * Matches a device code against profiles by exact membership in fastboot_products.
 * match_connected_device takes that code from an adb or fastboot snapshot and records the first
 * profile that fits.
 */
#include "device/match.hpp"

#include <algorithm>

namespace brenvik {

bool profile_fits(const Device& profile, std::string_view device_code) {
    return std::ranges::find(profile.fastboot_products, device_code) != profile.fastboot_products.end();
}

std::optional<std::size_t> find_profile_for(const std::vector<Device>& profiles, std::string_view device_code) {
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (profile_fits(profiles[i], device_code)) return i;
    return std::nullopt;
}

std::optional<DeviceMatch> match_connected_device(const std::vector<Device>& profiles, const DeviceWatch& snapshot) {
    DeviceMatch m;
    if (const auto* facts = std::get_if<AdbDeviceFacts>(&snapshot)) {
        m.device_code = facts->codename;
        m.lock = facts->lock;
    } else if (const auto* fb = std::get_if<watch::Fastboot>(&snapshot)) {
        m.device_code = fb->product;
        // A fastboot snapshot carries no lock properties.
        m.lock = BootloaderLock::Undetermined;
    } else {
        return std::nullopt;
    }
    // Without a fit the match is still returned with found false, which keeps the code and the
    // lock.
    if (auto found = find_profile_for(profiles, m.device_code)) {
        m.found = true;
        m.profile = *found;
    }
    return m;
}

}  // namespace brenvik
