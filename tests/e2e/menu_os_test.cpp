// `brenvik menu-os` end to end against the fake adb in recovery, whose partitions are host files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_android.hpp"
#include "support/harness.hpp"
#include "support/menu_os_profile.hpp"

using namespace brenvik;
using namespace brenvik::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One mebibyte, which is also the dd block size the program uses, so offsets in the expected
// commands are this unit: 8 * kMiB gives seek=8.
constexpr std::uint64_t kMiB = 1048576;

// Bytes that differ at every position, so a shifted or cut write shows.
std::string pattern(std::uint64_t size, unsigned seed) {
    // Every byte advances the 32-bit state by a multiply-add that wraps modulo 2^32, and keeps its
    // top eight bits. The same seed always gives the same bytes, so a test can rebuild what it
    // expects. The partition uses seed 99 and each payload another seed, so a payload cannot be
    // mistaken for the bytes it replaced.
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Returns at most `size` bytes from offset `at`. A read that runs past the end of the file is cut
// to gcount, so asking for too much, as the check after the payload does with 16 MiB, yields just
// the tail.
std::string read_range(const fs::path& file, std::uint64_t at, std::uint64_t size) {
    std::ifstream f(file, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    std::string bytes(size, '\0');
    f.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(f.gcount()));
    return bytes;
}

// One phone in recovery: a sandbox holding the user profile, a host file standing in for the
// ipados partition, and fake adb state that lists the devices and maps that partition name to the
// file. partition_bytes keeps the file's first contents, so untouched regions can be compared
// afterwards.
struct Recovery {
    Sandbox sb;
    fs::path engine = sb.root() / "Engine";
    fs::path out = engine / "tab" / "Tolvex" / "out" / "tab";
    fs::path partition = sb.root() / "ipados.img";
    FakeAndroid fake{sb.root() / "phone"};
    std::string partition_bytes;

    // By default there is a single device, R1, in recovery.
    Recovery(const std::string& profile_text, std::uint64_t partition_size = 16 * kMiB,
             json devices = json::array({{{"serial", "R1"}, {"state", "recovery"}}})) {
        sb.write_user_profiles(profile_text);
        partition_bytes = pattern(partition_size, 99);
        write_text(partition, partition_bytes);
        // The push target /tmp/xnu-menu-os.img lands under device-root/tmp, so that folder must
        // exist. The first test checks that the file is gone after the write.
        fs::create_directories(sb.root() / "phone" / "device-root" / "tmp");
        fake.set_state({{"adb", {{"devices", devices}, {"partitions", {{"ipados", partition.string()}}}}}});
    }
    // The folder name is the build name, such as ipados-27.0.1, which the program prints and
    // matches against the card's OS.
    fs::path add_payload(const std::string& folder, const std::string& bytes) const {
        fs::path p = out / folder / "payload" / "efi" / "payload.img";
        fs::create_directories(p.parent_path());
        write_text(p, bytes);
        return p;
    }
    RunResult run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"menu-os", "--device", "tab", "--dir", engine.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions o;
        o.env = fake.env();
        return sb.run(args, o);
    }
    // True once any recorded adb call was a push. Refusal tests use it to show the checks ran
    // before anything was uploaded.
    bool pushed() const {
        for (const auto& c : fake.calls_of("adb"))
            if (c.find(" push ") != std::string::npos) return true;
        return false;
    }
};

}  // namespace

// The negative offset counts back from the end: 16 MiB - 8 MiB = 8 MiB, hence seek=8. The payload
// is 3145728 + 12345 = 3158073 bytes and spans blocks 8 to 11, so the read-back uses count=4, and
// head -c trims it to exactly the payload's length.
TEST(MenuOs, WritesAPayloadThatEndsInsideABlockAndVerifiesExactlyItsBytes) {
    Recovery rc(menu_os_profile("-8388608"));
    const std::string payload = pattern(3 * kMiB + 12345, 1);
    fs::path q = rc.add_payload("ipados-27.0.1", payload);
    auto r = rc.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (3 MiB) vào ipados tại 8 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");

    // The payload landed at 16 MiB - 8 MiB; everything around it is as it was.
    const std::uint64_t at = 8 * kMiB;
    // Three ranges cover the whole file: before the payload, the payload itself, and after it.
    // conv=notrunc must leave both neighbouring ranges as they were.
    EXPECT_TRUE(read_range(rc.partition, at, payload.size()) == payload);
    EXPECT_TRUE(read_range(rc.partition, 0, at) == rc.partition_bytes.substr(0, at));
    EXPECT_TRUE(read_range(rc.partition, at + payload.size(), 16 * kMiB) ==
                rc.partition_bytes.substr(at + payload.size()));
    EXPECT_FALSE(fs::exists(rc.sb.root() / "phone" / "device-root" / "tmp" / "xnu-menu-os.img"));

    // The order matters here: resolve the by-name link, read the size, push, write with dd, then
    // read back. The size is read before the push so that region checks can refuse early.
    EXPECT_EQ(rc.fake.calls_of("adb"),
              (std::vector<std::string>{
                  "devices",
                  "-s R1 shell readlink -e /dev/block/by-name/ipados || true",
                  "-s R1 shell blockdev --getsize64 /dev/block/sda1",
                  "-s R1 push " + q.string() + " /tmp/xnu-menu-os.img",
                  "-s R1 shell dd if=/tmp/xnu-menu-os.img of=/dev/block/sda1 bs=1048576 seek=8 conv=notrunc,fsync && "
                  "rm /tmp/xnu-menu-os.img",
                  "-s R1 shell dd if=/dev/block/sda1 bs=1048576 skip=8 count=4 2>/dev/null | head -c 3158073 | "
                  "sha256sum",
              }));
}

// A1 is in device state and is skipped. R2 is chosen as the first recovery device, ahead of R3.
// The offset of 1048576 gives seek=1 and skip=1.
TEST(MenuOs, WholeMiBPayloadNewestBuildAndFirstRecoveryDevice) {
    Recovery rc(menu_os_profile("1048576"), 16 * kMiB,
                json::array({{{"serial", "A1"}, {"state", "device"}},
                             {{"serial", "R2"}, {"state", "recovery"}},
                             {{"serial", "R3"}, {"state", "recovery"}}}));
    fs::path old = rc.add_payload("ipados-27.0.0", pattern(5 * kMiB, 2));
    const std::string payload = pattern(2 * kMiB, 3);
    rc.add_payload("ipados-27.0.1", payload);
    // Setting 27.0.0 back two hours makes it the older build whatever the creation order, so
    // 27.0.1 is the one written.
    fs::last_write_time(old, fs::last_write_time(old) - std::chrono::hours(2));
    rc.add_payload("macos-27.3", pattern(kMiB, 4));  // another OS: never written

    auto r = rc.run({"--os", "27"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (2 MiB) vào ipados tại 1 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");
    EXPECT_TRUE(read_range(rc.partition, kMiB, payload.size()) == payload);
    auto calls = rc.fake.calls_of("adb");
    // The payload is exactly 2 MiB, so the read-back is count=2 with no head -c step.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1], "-s R2 shell readlink -e /dev/block/by-name/ipados || true");
    EXPECT_EQ(calls[5], "-s R2 shell dd if=/dev/block/sda1 bs=1048576 skip=1 count=2 2>/dev/null | sha256sum");
}

// Worked regions against 16777216 bytes. 1048577 is not MiB-aligned. -1048576 resolves to
// 15728640, and 15728640 + 3145728 = 18874368 runs past the end. 14680064 + 3145728 = 17825792
// also runs past it. -1073741824 reaches back further than the partition's size, so it fails
// before any region is formed.
TEST(MenuOs, RegionChecksComeBeforeAnythingIsPushed) {
    struct Case {
        const char* offset;
        std::string error;
    } cases[] = {
        {"1048577", "Vùng 1048577+3145728 không nằm gọn trong phân vùng 16777216 byte (phải chia hết 1 MiB)"},
        {"-1048576", "Vùng 15728640+3145728 không nằm gọn trong phân vùng 16777216 byte (phải chia hết 1 MiB)"},
        {"14680064", "Vùng 14680064+3145728 không nằm gọn trong phân vùng 16777216 byte (phải chia hết 1 MiB)"},
        {"-1073741824", "offset vượt phân vùng"},
    };
    for (const auto& c : cases) {
        Recovery rc(menu_os_profile(c.offset));
        rc.add_payload("ipados-27.0.1", pattern(3 * kMiB, 5));
        auto r = rc.run();
        EXPECT_EQ(r.exit_code, 1) << c.offset;
        EXPECT_EQ(r.err, "Lỗi: " + c.error + "\n") << c.offset;
        EXPECT_EQ(r.out, "") << c.offset;
        EXPECT_FALSE(rc.pushed()) << c.offset;
        // The whole partition must be byte for byte as it was.
        EXPECT_TRUE(read_range(rc.partition, 0, 16 * kMiB) == rc.partition_bytes) << c.offset;
    }
}

TEST(MenuOs, Refusals) {
    {
        Recovery rc(menu_os_profile("0"));
        rc.add_payload("ipados-27.0.1", "x");
        auto r = rc.run({"--os", "26"});
        EXPECT_EQ(r.err, "Lỗi: Menu không có hệ điều hành phụ nào khớp\n");
        // An OS filter with no match is refused without a single adb call.
        EXPECT_TRUE(rc.fake.calls().empty());  // decided before talking to adb
    }
    {
        // The only device is in Android, not recovery.
        Recovery rc(menu_os_profile("0"), 16 * kMiB, json::array({{{"serial", "A1"}, {"state", "device"}}}));
        rc.add_payload("ipados-27.0.1", "x");
        auto r = rc.run();
        EXPECT_EQ(r.err, "Lỗi: Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước\n");
    }
    {
        // No payload has been added, so no build of 27 exists.
        Recovery rc(menu_os_profile("0"));
        auto r = rc.run();
        EXPECT_EQ(r.err, "Lỗi: Chưa có bản build 27; build trước\n");
    }
    {
        // The profile is cut just before its [device.menu] section, so the device has no menu at
        // all.
        Recovery rc(menu_os_profile("0").substr(0, menu_os_profile("0").find("[device.menu]")));
        auto r = rc.run();
        EXPECT_EQ(r.err, "Lỗi: tab chưa có cấu hình menu\n");
    }
    {
        // A second card on a partition the phone does not have: the first card is written, then
        // the command stops.
        Recovery rc(menu_os_profile("0", "[[device.menu.system]]\nid = \"m\"\ntitle = \"M\"\nos = \"macos-27\"\n"
                                 "partition = \"nope\"\noffset = 0\n"));
        // The first card's write and read-back complete before the missing partition of the second
        // card stops the command, so its success line still appears.
        rc.add_payload("ipados-27.0.1", pattern(kMiB, 6));
        rc.add_payload("macos-27.3", pattern(kMiB, 7));
        auto r = rc.run();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("✓ iPadOS: đã ghi và đọc lại khớp\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "Lỗi: Không thấy phân vùng 'nope' trên máy\n");
    }
}

// Each answer overrides one field of the fake's partition reply. A link outside /dev/block, one
// holding a newline, or one holding a space is refused. Sizes with units, a sign, a lone plus, or
// a value past 2^64 - 1 are unreadable. A leading plus on a valid number is accepted.
TEST(MenuOs, PartitionPathAndSizeAnswers) {
    struct Case {
        json answer;        // what the recovery shell says about the partition
        std::string error;  // empty: the write goes ahead
    } cases[] = {
        {{{"link", "/mnt/ipados"}}, "Không thấy phân vùng 'ipados' trên máy"},
        // Two lines, or a space: pasted into dd they would name another target.
        {{{"link", "/dev/block/sda1\n/dos"}}, "Không thấy phân vùng 'ipados' trên máy"},
        {{{"link", "/dev/block/sda1 x"}}, "Không thấy phân vùng 'ipados' trên máy"},
        {{{"size_text", "16 MiB"}}, "Không đọc được cỡ phân vùng"},
        {{{"size_text", "-16777216"}}, "Không đọc được cỡ phân vùng"},
        {{{"size_text", "+"}}, "Không đọc được cỡ phân vùng"},
        {{{"size_text", "18446744073709551616"}}, "Không đọc được cỡ phân vùng"},  // past 64 bits
        {{{"size_text", "+16777216"}}, ""},
    };
    for (const auto& c : cases) {
        Recovery rc(menu_os_profile("-8388608"));
        rc.add_payload("ipados-27.0.1", pattern(kMiB, 8));
        json state = rc.fake.state();
        json partition = c.answer;
        // The host file is kept alongside the answer, so the passing case has a real target to
        // write.
        partition["file"] = rc.partition.string();
        state["adb"]["partitions"]["ipados"] = partition;
        rc.fake.set_state(state);
        auto r = rc.run();
        if (c.error.empty()) {
            EXPECT_EQ(r.exit_code, 0) << c.answer << r.err;
            EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (1 MiB) vào ipados tại 8 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");
        } else {
            EXPECT_EQ(r.err, "Lỗi: " + c.error + "\n") << c.answer;
            EXPECT_FALSE(rc.pushed()) << c.answer;
        }
    }
}

TEST(MenuOs, APartitionNameWithASpaceReachesTheShellAsOneWord) {
    std::string text = menu_os_profile("0");
    // The 20 characters replaced are exactly `partition = "ipados"`.
    text.replace(text.find("partition = \"ipados\""), 20, "partition = \"ipa dos\"");
    Recovery rc(text);
    const std::string payload = pattern(kMiB, 3);
    rc.add_payload("ipados-27.0.1", payload);
    json state = rc.fake.state();
    // Only "ipa dos" is mapped now, so a name split into two shell words would find no partition.
    state["adb"]["partitions"] = {{"ipa dos", rc.partition.string()}};
    rc.fake.set_state(state);
    auto r = rc.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_range(rc.partition, 0, kMiB), payload);
}

// The recovery's replies are the phone's text: a serial, adb's standard error and the read-back
// digest reach the console by the rule for outside text.
TEST(MenuOs, TheRecoverysRepliesReachTheConsoleShown) {
    // The serial carries an escape sequence, and it must show up neutralised in the error text.
    Recovery rc(menu_os_profile("0"), 16 * kMiB, json::array({{{"serial", "R\x1b[2J"}, {"state", "recovery"}}}));
    rc.add_payload("ipados-27.0.1", pattern(kMiB, 5));
    // The fake recovery, with a few answers replaced by what a hostile one might write.
    const fs::path adb = rc.sb.root() / "hostile-adb";
    // The wrapper hands every call to the real fake through FAKE_ADB. The two exceptions are push
    // while FAIL_PUSH is set, which fails with control sequences on stderr, and the sha256sum
    // read-back, which answers control sequences in place of a digest.
    write_text(adb, "#!/bin/sh\n"
                    "case \"$*\" in\n"
                    "  *' push '*) [ -n \"$FAIL_PUSH\" ] || exec \"$FAKE_ADB\" \"$@\"\n"
                    "    printf 'adb: error: \\033]0;owned\\007\\r\\n\\033[2Jsecond\\n' >&2; exit 1 ;;\n"
                    "  *sha256sum*) printf '\\033]0;owned\\007\\033[2J  -\\n' ;;\n"
                    "  *) exec \"$FAKE_ADB\" \"$@\" ;;\n"
                    "esac\n");
    fs::permissions(adb, fs::perms::owner_all);
    RunOptions o;
    o.env = rc.fake.env();
    // The fake's own adb path is saved before XNU_ADB is pointed at the wrapper, so the wrapper
    // can still reach it.
    o.env["FAKE_ADB"] = o.env.at("XNU_ADB");
    o.env["XNU_ADB"] = adb.string();
    const std::vector<std::string> args = {"menu-os", "--device", "tab", "--dir", rc.engine.string()};

    auto r = rc.sb.run(args, o);
    EXPECT_EQ(r.exit_code, 1);
    // The push succeeds, but the read-back digest is the hostile text, so it does not match. Each
    // ESC and BEL appears as U+FFFD.
    EXPECT_EQ(r.err, "Lỗi: Đọc lại không khớp SHA-256 (\uFFFD]0;owned\uFFFD\uFFFD[2J  -); chưa dùng menu này\n");

    // Second run: the push now fails. Both the serial in the echoed command and adb's stderr are
    // shown as outside text, and the \r\n arrives as a plain \n.
    o.env["FAIL_PUSH"] = "1";
    r = rc.sb.run(args, o);
    EXPECT_TRUE(r.err.starts_with("Lỗi: adb -s R\uFFFD[2J push ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(" thất bại: adb: error: \uFFFD]0;owned\uFFFD\n\uFFFD[2Jsecond\n")) << r.err;
}
