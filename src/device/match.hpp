#pragma once
// Which profile fits a device: the one rule shared by the console commands, which ask fastboot
// for the product, and the window, which names the device from its probe.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/probe.hpp"
#include "profiles/records.hpp"

namespace brenvik {

// The profile describes the device with this code: its fastboot_products hold it exactly.
bool profile_fits(const Device& profile, std::string_view device_code);

// The position of the first profile that fits, or nothing.
std::optional<std::size_t> find_profile_for(const std::vector<Device>& profiles, std::string_view device_code);

struct DeviceMatch {
    bool found = false;
    std::size_t profile = 0;  // meaningful when found
    std::string device_code;
    BootloaderLock lock = BootloaderLock::Undetermined;
    friend bool operator==(const DeviceMatch&, const DeviceMatch&) = default;
};

// The snapshot's device code (an adb device's codename, a fastboot device's product) matched
// against the profiles; nothing when no adb or fastboot device is connected.
std::optional<DeviceMatch> match_connected_device(const std::vector<Device>& profiles, const DeviceWatch& snapshot);

}  // namespace brenvik
