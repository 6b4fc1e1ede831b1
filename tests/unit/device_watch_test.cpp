// The device watcher's cycle: no probe while a task has the device, and a repaint only when the
// snapshot changed.
#include <gtest/gtest.h>

#include "gui/workers/device_watch.hpp"
#include "platform/process.hpp"
#include "support/fake_watch_tools.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::FakeWatchTools;

TEST(DeviceWatcher, NoProbeWhileATaskRunsAndRepaintOnlyOnChange) {
    SKIP_ON_WINDOWS("the task in the slot is the Unix program sleep");
    FakeWatchTools fake;
    int wakes = 0;
    UiContext ui([&] { ++wakes; });
    TaskSlot slot;
    SharedDeviceWatch shared;
    WatchCaches caches;
    auto tools = fake.tools();

    EXPECT_TRUE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(wakes, 0);  // still NoDevice: nothing published
    fake.fastboot = std::vector<std::string>{"F1"};
    EXPECT_TRUE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(wakes, 1);

    // A child in the slot: no tool is run and the snapshot stays.
    auto child = Child::spawn(ProcessSpec{"sleep", {"5"}}, {});
    ASSERT_TRUE(child.has_value());
    slot.child = std::move(*child);
    fake.fastboot = std::vector<std::string>{};
    int calls_before = fake.adb_calls + fake.fastboot_calls;
    EXPECT_FALSE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(fake.adb_calls + fake.fastboot_calls, calls_before);
    EXPECT_EQ(shared.value, DeviceWatch(watch::Fastboot{"F1", ""}));
    (void)slot.child->kill_tree();
    slot.child->wait();
}
