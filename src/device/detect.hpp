#pragma once
// Which single device is in fastboot mode, which profile describes it, bringing an adb device into
// fastboot, and the checks made before anything is booted or written.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "device/command_context.hpp"
#include "profiles/records.hpp"

namespace brenvik {

struct FastbootDevice {
    std::string serial;
    std::string product;  // getvar product; empty when fastboot gives none
};

// The waits are plain sleeps; tests hand in their own sleeper to check the timing without waiting.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
const Sleeper& real_sleeper();

// Pause after asking a device to reboot to the bootloader, then up to this many one-second polls.
inline constexpr std::chrono::seconds kRebootPause{3};
inline constexpr int kFastbootPolls = 90;
inline constexpr std::chrono::seconds kPollInterval{1};

std::expected<FastbootDevice, std::string> detect_fastboot_device();

// --device by exact id (no device contacted), else the profile holding the fastboot product.
std::expected<Device, std::string> resolve_device(const CliContext& ctx);

// Switches the first adb device to fastboot when no fastboot device is present.
std::expected<void, std::string> ensure_fastboot_mode(const Sleeper& sleep = real_sleeper());

// Polls the fastboot listing until a device shows (90 polls, one second apart).
std::expected<void, std::string> wait_for_fastboot(const Sleeper& sleep = real_sleeper());

// The polling itself, over any listing; wait_for_fastboot uses list_fastboot_devices.
using FastbootLister = std::function<std::expected<std::vector<std::string>, std::string>()>;
std::expected<void, std::string> poll_for_fastboot(const FastbootLister& list, const Sleeper& sleep);

// The connected device is the profile's device and its bootloader is unlocked.
std::expected<void, std::string> verify_device(const Device& profile, const Sleeper& sleep = real_sleeper());

// Command `detect`.
Status run_detect(const std::vector<Device>& devices);
// Command `doctor`: always succeeds.
Status run_doctor();

}  // namespace brenvik
