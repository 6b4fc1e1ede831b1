// Which profile fits a connected device.
#include <gtest/gtest.h>

#include "device/match.hpp"

using namespace brenvik;

// Profiles are scanned in order and the first whose fastboot_products holds the code wins, so
// "pipa" gives index 1 although index 2 lists it too.
TEST(DeviceMatch, FirstProfileHoldingTheCodeWins) {
    std::vector<Device> profiles(3);
    profiles[0].fastboot_products = {"alpha"};
    profiles[1].fastboot_products = {"beta", "pipa"};
    profiles[2].fastboot_products = {"pipa"};

    // An ADB match carries the facts' lock state through; a fastboot match of the same code
    // reports Undetermined.
    AdbDeviceFacts facts{"S", "pipa", "X", "13", BootloaderLock::Locked};
    EXPECT_EQ(match_connected_device(profiles, facts), (DeviceMatch{true, 1, "pipa", BootloaderLock::Locked}));
    EXPECT_EQ(match_connected_device(profiles, watch::Fastboot{"F", "pipa"}),
              (DeviceMatch{true, 1, "pipa", BootloaderLock::Undetermined}));
    // A code no profile holds still yields a value, with found false and the code kept exactly as
    // read.
    auto none = match_connected_device(profiles, watch::Fastboot{"F", "Pipa"});  // exact comparison
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->found);
    EXPECT_EQ(none->device_code, "Pipa");
    // Watch states that carry no device code give no value at all.
    for (DeviceWatch w : {DeviceWatch(watch::NoDevice{}), DeviceWatch(watch::ToolError{"x"}),
                          DeviceWatch(watch::Unauthorized{"S"}), DeviceWatch(watch::NotReady{"S"})})
        EXPECT_FALSE(match_connected_device(profiles, w).has_value());
}
