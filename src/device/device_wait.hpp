#pragma once
// Waiting for a device: the sleeper every wait goes through, the program's limits, and how long a
// fastboot call may wait for a device that is not there.
#include <chrono>
#include <functional>
#include <string>

namespace brenvik {

// The waits are plain sleeps; tests hand in their own sleeper to check the timing without waiting.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
const Sleeper& real_sleeper();

// Pause after asking a device to reboot to the bootloader, then up to this many one-second polls.
inline constexpr std::chrono::seconds kRebootPause{3};
inline constexpr int kFastbootPolls = 90;
inline constexpr std::chrono::seconds kPollInterval{1};
// A device that a listing just showed may answer a few seconds late (another fastboot still holds
// it, USB is settling): this many polls before a call to it gives up.
inline constexpr int kListedDevicePolls = 5;

// "Không thấy máy ở chế độ fastboot..." and "Máy không quay lại fastboot sau 90 giây.".
std::string no_fastboot_device_text();
std::string fastboot_not_back_text();

// fastboot waits without end for a device that is not there ("< waiting for any device >"). A
// call may wait `polls` sleeps of kPollInterval after saying so; then it is ended and fails with
// `error`.
struct DeviceWait {
    int polls = 1;
    std::string error;
    Sleeper sleep = real_sleeper();
};

// For a call right after a listing showed the device, in a step that does not wait: a few seconds'
// grace (kListedDevicePolls), then the detection error.
DeviceWait device_check_wait(const Sleeper& sleep = real_sleeper());
// For the reboot to the bootloader, whose step waits for the device's return: the 90 polls of
// that wait, then its error.
DeviceWait device_return_wait(const Sleeper& sleep = real_sleeper());

}  // namespace brenvik
