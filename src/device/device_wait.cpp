/*
 * Provides the real sleeper and the two DeviceWait presets used around fastboot calls, each with
 * its error text.
 */
#include "device/device_wait.hpp"

#include <thread>

#include <fmt/format.h>

namespace brenvik {

const Sleeper& real_sleeper() {
    // This is a function-local static, so every caller shares one sleeper and the returned
    // reference stays valid.
    static const Sleeper sleeper = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return sleeper;
}

std::string no_fastboot_device_text() {
    return "Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.";
}

// The seconds shown equal kFastbootPolls because polls are one second apart.
std::string fastboot_not_back_text() { return fmt::format("Máy không quay lại fastboot sau {} giây.", kFastbootPolls); }

DeviceWait device_check_wait(const Sleeper& sleep) {
    return DeviceWait{kListedDevicePolls, no_fastboot_device_text(), sleep};
}

DeviceWait device_return_wait(const Sleeper& sleep) {
    return DeviceWait{kFastbootPolls, fastboot_not_back_text(), sleep};
}

}  // namespace brenvik
