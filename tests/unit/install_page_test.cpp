// The install page's per-frame decisions: which actions are allowed, the profile that follows the
// connected device, the rescans of the local builds and the columns.
#include <gtest/gtest.h>

#include <tuple>

#include "gui/install/install_page.hpp"
#include "support/device_record.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::device_record;

namespace {

// Shared with fake_refresh: `refreshes` counts its calls, and `next_scan` is the list of builds
// the next call installs.
int refreshes = 0;
std::vector<LocalBuild> next_scan;
// Stands in for a rescan of the build folders: it installs `next_scan` and selects its first
// build, or nothing when it is empty. The functions under test receive it in place of the real
// refresh.
void fake_refresh(AppState& app) {
    ++refreshes;
    app.install.local_builds = next_scan;
    app.install.selected_local_build = next_scan.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

}  // namespace

// Allowed only when a profile was found and the bootloader is not known to be locked; an
// undetermined lock still allows actions.
TEST(InstallPage, AllowedOnlyForAMatchedDeviceThatIsNotLocked) {
    const std::pair<std::optional<DeviceMatch>, bool> cases[] = {
        {std::nullopt, false},
        {DeviceMatch{false, 0, "zzz", BootloaderLock::Unlocked}, false},
        {DeviceMatch{true, 0, "sheng", BootloaderLock::Locked}, false},
        {DeviceMatch{true, 0, "sheng", BootloaderLock::Unlocked}, true},
        {DeviceMatch{true, 1, "pipa", BootloaderLock::Undetermined}, true},
    };
    for (const auto& [match, allowed] : cases) EXPECT_EQ(actions_allowed(match), allowed);
}

TEST(InstallPage, TheSelectedProfileFollowsTheConnectedDevice) {
    AppState app;
    // A profile matches by any of its products, so "pipa2" selects the second profile.
    app.profiles = {device_record("sheng", {.products = {"sheng"}}), device_record("pipa", {.products = {"pipa", "pipa2"}})};
    refreshes = 0;

    follow_connected_device(app, watch::NoDevice{}, fake_refresh);
    EXPECT_EQ(app.selected_profile, 0u);
    follow_connected_device(app, watch::Fastboot{"F1", "sheng"}, fake_refresh);  // already selected
    EXPECT_EQ(refreshes, 0);

    // Set to Loading so that a switch of profile can be seen resetting the index fetch to Idle.
    app.index->value = index_fetch::Loading{};
    auto match = follow_connected_device(app, watch::Fastboot{"F1", "pipa2"}, fake_refresh);
    ASSERT_TRUE(match && match->found);
    EXPECT_EQ(app.selected_profile, 1u);
    EXPECT_TRUE(std::holds_alternative<index_fetch::Idle>(app.index->value));
    EXPECT_EQ(refreshes, 1);

    // Neither an unplug nor an unknown product changes the selection, and neither causes a
    // refresh.
    follow_connected_device(app, watch::NoDevice{}, fake_refresh);  // unplugged: stays
    follow_connected_device(app, watch::Fastboot{"F1", "zzz"}, fake_refresh);  // unknown: stays
    EXPECT_EQ(app.selected_profile, 1u);
    EXPECT_EQ(refreshes, 1);
}

TEST(InstallPage, RescanDuringEveryThirdSecondWhileNoTaskRuns) {
    // Due only during the first second of each three: 0, 0.99 and 3.2 are due, while 1.0 and 2.5
    // are not; never while a task runs, and -1.0 counts as due.
    const std::tuple<double, bool, bool> cases[] = {
        {0.0, false, true}, {0.99, false, true}, {1.0, false, false}, {2.5, false, false},
        {3.2, false, true}, {6.0, true, false},  {-1.0, false, true},
    };
    for (const auto& [time, running, due] : cases) EXPECT_EQ(rescan_due(time, running), due) << time << running;
}

TEST(InstallPage, RescanKeepsTheChosenBuildWhileTheFoldersStayTheSame) {
    const std::vector<LocalBuild> two = {{"A", "/e/images/a"}, {"B", "/e/images/b"}};
    struct Case {
        const char* what;
        std::optional<std::size_t> chosen;
        std::vector<LocalBuild> found;
        std::optional<std::size_t> expected;
    };
    // The choice survives only when the new folders equal the old ones in order, compared as
    // paths, so a doubled separator still matches. Any other list selects the first build, or
    // nothing when the list is empty.
    const Case cases[] = {
        {"same folders", 1, two, 1},
        {"same folders written differently", 1, {{"A", "/e/images/a"}, {"B", "/e//images/b"}}, 1},
        {"a new folder", 1, {{"C", "/e/images/c"}, two[0], two[1]}, 0},
        {"reordered", 1, {two[1], two[0]}, 0},
        {"nothing chosen before", std::nullopt, two, 0},
        {"choice out of range", 7, two, 0},
        {"all gone", 1, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        AppState app;
        app.install.local_builds = two;
        app.install.selected_local_build = c.chosen;
        next_scan = c.found;
        rescan_local_builds(app, fake_refresh);
        EXPECT_EQ(app.install.selected_local_build, c.expected) << c.what;
    }
}

TEST(InstallPage, ColumnsSplitFortySixtyAroundASixteenPointGap) {
    // The area spans 16 to 1264. Without the 16-point gap, 1232 points are left; status gets 40%,
    // ending at 508.8, and work runs from 524.8 to 1264, which is 739.2, or 60%.
    auto [status, work] = install_page_columns(ImRect(ImVec2(16, 100), ImVec2(1264, 760)));
    EXPECT_FLOAT_EQ(status.Min.x, 16);
    EXPECT_FLOAT_EQ(status.Max.x, 16 + (1248 - 16) * 0.4f);
    EXPECT_FLOAT_EQ(work.Min.x, status.Max.x + 16);
    EXPECT_FLOAT_EQ(work.Max.x, 1264);
    EXPECT_FLOAT_EQ(status.Min.y, 100);
    EXPECT_FLOAT_EQ(work.Max.y, 760);
}
