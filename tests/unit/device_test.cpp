// Pure logic of the device layer: tool-output parsers, answers, the choice list, the root
// partition rule, the fastboot polling, and the image search on real folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "device/detect.hpp"
#include "device/images.hpp"
#include "device/install.hpp"
#include "device/prompt.hpp"
#include "device/tools.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The listing mixes server notices, the header, a one-word line, a blank line and CR line ends.
// Only lines that are not notices or an unindented header and that have at least two
// whitespace-separated words become entries, and each entry keeps just the first two words.
TEST(DeviceList, SkipsHeadersNoticesAndShortLines) {
    const std::string listing =
        "* daemon not running; starting now at tcp:5037\r\n"
        "* daemon started successfully\n"
        "List of devices attached\r\n"
        "abc123\tunauthorized usb:1-1 transport_id:2\r\n"
        "lonely\n"
        "  \n"
        "def456 device\n"
        " List of spaced\tx\n";  // only an unindented header is a header
    std::vector<DeviceListEntry> expected = {
        {"abc123", "unauthorized"}, {"def456", "device"}, {"List", "of"}};
    EXPECT_EQ(parse_device_list(listing), expected);
    // Empty input gives an empty list rather than an error.
    EXPECT_TRUE(parse_device_list("").empty());
}

// adb's notices about starting its server come first after a reboot; the reason is what follows.
TEST(AdbReason, ServerNoticesAreNeverTheReason) {
    // These are the two notices adb prints when it starts its server. Each case puts them before
    // or after the real text to show they are stripped before a reason is chosen.
    const std::string started = "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n";
    struct Case {
        std::string err, out, reason;
    } cases[] = {
        {started + "error: no devices/emulators found\n", "", "error: no devices/emulators found"},
        {"adb server version (40) doesn't match this client (41); killing...\r\n" + started +
             "error: device unauthorized.\nTry 'adb kill-server' if that seems wrong.\n",
         "", "error: device unauthorized.\nTry 'adb kill-server' if that seems wrong."},
        // Notices alone on standard error: the reason is adb's own line on standard output.
        {started, "Performing Streamed Install\nadb: failed to install /t/x.apk: Failure [X]\n",
         "adb: failed to install /t/x.apk: Failure [X]"},
        {"", started + "Success\n", "Success"},
        // A server that could not start is the reason.
        {"* failed to start daemon\nadb: failed to check server version: cannot connect to daemon\n", "",
         "* failed to start daemon\nadb: failed to check server version: cannot connect to daemon"},
    };
    // The result's first field is left default; the second is standard output and the third is
    // standard error. Standard error supplies the reason when anything is left after the notices
    // (the version-mismatch line counts as a notice), otherwise standard output does, with the
    // trailing newline dropped.
    for (const auto& c : cases) EXPECT_EQ(adb_failure_reason({{}, c.out, c.err}), c.reason) << c.err << c.out;
    // Unlike the reason, the text left by without_server_notices keeps its trailing newline.
    EXPECT_EQ(without_server_notices(started + "x\n"), "x\n");
}

// A line matches when, after leading spaces and any "(bootloader)" prefixes written back to back,
// it starts with the exact, case-sensitive name and a colon. The value is trimmed of spaces and
// CR, an empty value is found as "", the first matching line wins, and "productx:" does not match
// "product".
TEST(Getvar, FindsTheAnswerAmongNoise) {
    struct Case {
        std::string text, name;
        std::optional<std::string> value;
    } cases[] = {
        {"(bootloader) product: sheng\nFinished. Total time: 0.001s\n", "product", "sheng"},
        {"(bootloader)(bootloader) unlocked:yes\n", "unlocked", "yes"},
        {"(bootloader) (bootloader) unlocked: yes\n", "unlocked", std::nullopt},  // repeats only back to back
        {"product:\n", "product", ""},
        {"productx: a\nproduct: b\n", "product", "b"},
        {"Product: sheng\n", "product", std::nullopt},
        {"getvar:partition-size:tolvex FAILED (remote: 'Variable Not found')\n", "partition-size:tolvex",
         std::nullopt},
        {"  partition-size:tolvex:  0x1000  \r\n", "partition-size:tolvex", "0x1000"},
        {"first: 1\nproduct: one\nproduct: two\n", "product", "one"},
        {"", "product", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_getvar(c.text, c.name), c.value) << c.text;
}

// The answer is trimmed first, then matching quote pairs are peeled layer by layer (double, then
// single, in the path case). Peeling stops at the first layer whose ends differ, so inner quotes
// and spaces inside the quotes stay.
TEST(Prompt, AnswersAreTrimmedAndUnwrappedFromQuotes) {
    EXPECT_EQ(unwrap_answer("  XOA \r\n"), "XOA");
    EXPECT_EQ(unwrap_answer("\"XOA\"\n"), "XOA");
    EXPECT_EQ(unwrap_answer("'XOA'"), "XOA");
    EXPECT_EQ(unwrap_answer("\"'/tmp/a b/boot.img'\"\n"), "/tmp/a b/boot.img");
    EXPECT_EQ(unwrap_answer("\" XOA \""), " XOA ");  // white space inside the quotes stays
    EXPECT_EQ(unwrap_answer("it's \"here\" ok"), "it's \"here\" ok");
    EXPECT_EQ(unwrap_answer(""), "");
}

// age_text floors to the largest fitting unit of minutes, hours or days: 3599 s gives 59 minutes,
// 86399 s gives 23 hours, 90000 s gives 1 day. Negative ages show as 0 minutes.
TEST(ChooseList, AgeTextsAndChoices) {
    EXPECT_EQ(age_text(0), "0 phút trước");
    EXPECT_EQ(age_text(-50), "0 phút trước");
    EXPECT_EQ(age_text(59 * 60 + 59), "59 phút trước");
    EXPECT_EQ(age_text(3600), "1 giờ trước");
    EXPECT_EQ(age_text(86399), "23 giờ trước");
    EXPECT_EQ(age_text(25 * 3600), "1 ngày trước");

    // parse_choice turns a 1-based answer into a 0-based index below the count. For a count of 3,
    // "1" gives 0 and "003" gives 2, and one leading "+" is accepted.
    EXPECT_EQ(parse_choice("1", 3), 0u);
    EXPECT_EQ(parse_choice("+2", 3), 1u);
    EXPECT_EQ(parse_choice("003", 3), 2u);
    // These are rejected: zero, minus, decimals, values above the count, surrounding spaces, a
    // doubled or lone plus, and numbers from 2^64 upward, which are refused instead of wrapping.
    for (const char* bad : {"0", "-1", "1.0", "4", "", "+", "1 ", " 1", "++1", "18446744073709551616",
                            "99999999999999999999999"})
        EXPECT_FALSE(parse_choice(bad, 3)) << bad;
}

TEST(RootPartition, LongestIdNamingAPathComponentWins) {
    Device d;
    d.root_partition = "tolvex";
    // These are the device's os ids. With root_partitions still empty, every path, even one naming
    // none of them, gets root_partition.
    d.os = {"2", "27", "macos-27"};
    EXPECT_EQ(root_partition_for_image(d, "/any/where/root.img"), "tolvex");  // no map: always the default

    // Only "27" and "2" are mapped; the os id "macos-27" has no entry and so falls back to
    // root_partition.
    d.root_partitions = {{"27", "ipados"}, {"2", "two"}};
    struct Case {
        std::string path;
        std::expected<std::string, std::string> partition;
    } cases[] = {
        {"/e/27/out/root.img", "ipados"},
        {"/e/2/x/27.1-build/root.img", "ipados"},     // "27." beats "2" although "2" comes first
        {"/e/ipados-27.0.1/root.img", "ipados"},
        {"/e/macos-27/root.img", "tolvex"},          // chosen id without a map entry
        {"/e/2.5/root.img", "two"},
        {"rel/2/root.img", "two"},
        {"/e/270/root.img",
         std::unexpected(std::string("Không biết /e/270/root.img là ảnh của hệ điều hành nào, không ghi gì."))},
        {"/e/ipados27.1/root.img",
         std::unexpected(std::string("Không biết /e/ipados27.1/root.img là ảnh của hệ điều hành nào, không ghi gì."))},
    };
    // An id counts when a path component equals it or holds it bounded by the component's ends,
    // "-" or ".", and the longest such id wins. "/e/macos-27" picks "macos-27" over "27". "270"
    // and "ipados27.1" match nothing and give the error naming the path.
    for (const auto& c : cases) EXPECT_EQ(root_partition_for_image(d, c.path), c.partition) << c.path;
}

// poll_for_fastboot lists devices, and on an empty list calls the sleep function with 1000 ms.
// After 90 empty listings it returns the timeout text.
TEST(Polling, NinetyOneSecondPollsThenTheTimeoutText) {
    int listings = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    auto never = [&]() -> std::expected<std::vector<std::string>, std::string> {
        ++listings;
        return std::vector<std::string>{};
    };
    // Sleeps are recorded instead of performed, so the test spends no real time waiting.
    auto r = poll_for_fastboot(never, [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Máy không quay lại fastboot sau 90 giây.");
    EXPECT_EQ(listings, 90);
    ASSERT_EQ(sleeps.size(), 90u);  // the 90th empty listing is also followed by its sleep
    for (auto s : sleeps) EXPECT_EQ(s, 1000ms);
}

// A listing with a device ends the loop at once with success: three listings but only two sleeps,
// since none follows the successful one.
TEST(Polling, StopsAtTheFirstListingWithADeviceOrAnError) {
    int listings = 0, sleeps = 0;
    auto third = [&]() -> std::expected<std::vector<std::string>, std::string> {
        if (++listings < 3) return std::vector<std::string>{};
        return std::vector<std::string>{"F1"};
    };
    EXPECT_TRUE(poll_for_fastboot(third, [&](auto) { ++sleeps; }));
    EXPECT_EQ(listings, 3);
    EXPECT_EQ(sleeps, 2);

    listings = sleeps = 0;
    // A listing error is returned unchanged on the first call, with no sleep and no retry.
    auto broken = [&]() -> std::expected<std::vector<std::string>, std::string> {
        ++listings;
        return std::unexpected(std::string("Không chạy được fastboot (x). y."));
    };
    auto r = poll_for_fastboot(broken, [&](auto) { ++sleeps; });
    EXPECT_EQ(r.error(), "Không chạy được fastboot (x). y.");
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(sleeps, 0);
}

// ---- image search on real folders

namespace {

// Every fixture file holds its own relative path as text and gets a modification time one hour
// plus the given age before now.
struct Tree {
    test::TempDir dir;
    fs::path root = dir.path();
    fs::path file(const std::string& rel, fs::file_time_type::duration age = {}) const {
        fs::path p = root / rel;
        // Parent folders are made on demand, so any depth is laid out in one call.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << rel;
        fs::last_write_time(p, fs::file_time_type::clock::now() - 1h - age);
        return p;
    }
};

// Only the paths are kept, and they are sorted, so comparisons do not depend on walk order.
std::vector<fs::path> collected(const fs::path& folder, const std::string& name, int depth) {
    std::vector<FoundFile> found;
    collect_named_files(folder, name, depth, found);
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ImageSearch, DepthSkippedFoldersCaseAndLinks) {
    SKIP_ON_WINDOWS("symbolic links in the fixture");
    Tree t;
    auto l0 = t.file("boot.img");
    auto l5 = t.file("a/b/c/d/e/boot.img");
    t.file("a/b/c/d/e/f/boot.img");  // six levels down
    auto capital = t.file("Feeds/boot.img");
    t.file("feeds/boot.img");
    t.file("x/tree/boot.img");
    t.file("x/y/ipsw/boot.img");
    t.file("x/BOOT.img");
    auto real = t.file("real/boot.img");
    fs::create_directory_symlink(t.root / "real", t.root / "link");
    fs::create_symlink(real, t.root / "x" / "boot.img");  // a link to a file is not a match either

    // With depth 5, matches are the root file, the file five levels down and "Feeds/boot.img". The
    // real file is found only through "real", never through the folder link. "f" is too deep, the
    // "feeds", "tree" and "ipsw" folders are passed over, and "BOOT.img" differs in case.
    std::vector<fs::path> want = {l0, capital, l5, real};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(collected(t.root, "boot.img", 5), want);
    // Depth 0 looks only in the folder itself.
    EXPECT_EQ(collected(t.root, "boot.img", 0), std::vector<fs::path>{l0});
    // A missing folder yields nothing rather than an error.
    EXPECT_TRUE(collected(t.root / "missing", "boot.img", 5).empty());
    EXPECT_TRUE(collected(l0, "boot.img", 5).empty());  // a file as the folder: nothing, no error
}

TEST(ImageSearch, NewestFirstWithWalkOrderForEqualTimes) {
    Tree t;
    auto old_one = t.file("1/boot.img", 48h);
    auto new_one = t.file("2/boot.img");
    auto mid = t.file("3/boot.img", 5h);
    // find_newest_file returns the match with the latest modification time, and sort_newest_first
    // orders by descending time.
    EXPECT_EQ(find_newest_file(t.root, "boot.img", 5), new_one);

    std::vector<FoundFile> found;
    collect_named_files(t.root, "boot.img", 5, found);
    sort_newest_first(found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, new_one);
    EXPECT_EQ(found[1].path, mid);
    EXPECT_EQ(found[2].path, old_one);

    // Equal times: whatever the walk met first stays first.
    auto same = fs::last_write_time(new_one);
    fs::last_write_time(old_one, same);
    fs::last_write_time(mid, same);
    std::vector<FoundFile> walk;
    collect_named_files(t.root, "boot.img", 5, walk);
    auto sorted = walk;
    sort_newest_first(sorted);
    // The sort is stable: with all three times equal, the sorted order equals the walk order, and
    // find_newest_file returns the first file met.
    for (std::size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(sorted[i].path, walk[i].path);
    EXPECT_EQ(find_newest_file(t.root, "boot.img", 5), walk.front().path);
    // No file of that name gives an empty result.
    EXPECT_FALSE(find_newest_file(t.root, "root.img", 5));
}

// Dates outside what the clock's nanoseconds hold (a file system keeps them; archives bring them)
// still sort as the newest or oldest file, and the choice list shows the future one as 0 minutes.
TEST(ImageSearch, DatesCenturiesAwayKeepTheirOrder) {
    Tree t;
    auto now = t.file("now/boot.img");
    auto future = t.file("future/boot.img");
    auto past = t.file("past/boot.img");
    // Both timespec entries, access and modification, are set to whole seconds through utimensat,
    // so the time is written without going through file_time_type.
    auto set_seconds = [](const fs::path& p, std::int64_t secs) {
        timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    };
    set_seconds(future, 15'000'000'000);  // the year 2445
    set_seconds(past, -2'000'000'000);    // the year 1906
    std::vector<FoundFile> found;
    collect_named_files(t.root, "boot.img", 5, found);
    sort_newest_first(found);
    ASSERT_EQ(found.size(), 3u);
    // The future file still sorts first and the past one last.
    EXPECT_EQ(found[0].path, future);
    EXPECT_EQ(found[1].path, now);
    EXPECT_EQ(found[2].path, past);
    // This is the age in whole seconds from f.modified to now; it is negative for the future file.
    const auto age = [&](const FoundFile& f) {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - f.modified).count();
    };
    // A negative age shows as 0 minutes, as age_text(-50) did above.
    EXPECT_EQ(age_text(age(found[0])), "0 phút trước");
    // The past file keeps an age beyond 120 × 365 days rather than being pulled toward now.
    EXPECT_GT(age(found[2]), 120LL * 365 * 86400);
}

// build_output_dir is engine/device/Tolvex/out/device. pick_images_folder uses it until
// engine/device/images exists, and --from wins over both, kept as given even when it is relative
// and absent.
TEST(ImageFolders, FromThenImagesThenBuildOutput) {
    Tree t;
    CliContext ctx;
    ctx.engine = t.root / "Engine";
    EXPECT_EQ(build_output_dir(ctx.engine, "sheng"), t.root / "Engine/sheng/Tolvex/out/sheng");
    EXPECT_EQ(pick_images_folder(ctx, "sheng"), t.root / "Engine/sheng/Tolvex/out/sheng");
    fs::create_directories(ctx.engine / "sheng" / "images");
    EXPECT_EQ(pick_images_folder(ctx, "sheng"), t.root / "Engine/sheng/images");
    ctx.options["--from"] = "rel/none";
    EXPECT_EQ(pick_images_folder(ctx, "sheng"), fs::path("rel/none"));

    auto f = t.file("x/boot.img");
    // require_file returns an existing file's path. A folder or an empty string gives the
    // not-found text with that string appended.
    EXPECT_EQ(require_file(f.string()), f);
    EXPECT_EQ(require_file((t.root / "x").string()).error(), "Không thấy file " + (t.root / "x").string());
    EXPECT_EQ(require_file("").error(), "Không thấy file ");
}
