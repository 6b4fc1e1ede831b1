// The console entry end to end: simple commands, argument errors and the user's devices.toml.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "platform/text.hpp"
#include "support/harness.hpp"

using namespace brenvik::test;
namespace fs = std::filesystem;

namespace {

// Device profile template: user_device fills {ID} and {NAME}; {ID} appears three times (id, docs
// link, fastboot product), so every occurrence must be replaced.
const char* kUserDevice = R"([[device]]
id = "{ID}"
name = "{NAME}"
soc = "SM8250"
docs = "https://docs.example.org/{ID}"
fastboot_products = ["{ID}"]
root_partition = "userdata"
boot_image = "boot.img"
root_image = "root.img"
default_os = "26"
os = ["26", "17"]
repos = []
[device.build]
cwd = "."
cmd = ["true"]
)";

std::string user_device(const std::string& id, const std::string& name) {
    std::string s = kUserDevice;
    // Each placeholder is replaced in turn, and the inner loop searches again from the start after
    // each replace until none is left.
    for (auto [from, to] : {std::pair<std::string, std::string>{"{ID}", id}, {"{NAME}", name}}) {
        for (auto p = s.find(from); p != std::string::npos; p = s.find(from)) s.replace(p, from.size(), to);
    }
    return s;
}

// The listing line of the built-in sheng device, printed by `devices` whenever no user profile
// replaces that id.
const std::string kShengLine =
    "sheng      Xiaomi Pad 6S Pro 12.4 (SM8550) — hệ điều hành: 27, 26, 17, macos-27  "
    "https://docs.example.org/devices/sheng\n";

}  // namespace

TEST(Cli, SimpleCommands) {
    Sandbox sb;
    auto v = sb.run({"version"});
    EXPECT_EQ(v.exit_code, 0) << v.err;
    EXPECT_EQ(v.out, "brenvik 0.1.0\n");
    EXPECT_EQ(sb.run({"-V"}).out, "brenvik 0.1.0\n");

    auto h = sb.run({"install", "-h"});
    EXPECT_EQ(h.exit_code, 0);
    // rfind with position 0 only matches at the start, so this is a prefix check; help asked for
    // after a command still prints the general usage on stdout with exit 0.
    EXPECT_EQ(h.out.rfind("Cách dùng: brenvik <lệnh> [tuỳ chọn]\n\nLệnh:\n", 0), 0u);
    EXPECT_TRUE(h.out.ends_with("'brenvik menu' mở menu chữ.\n"));
    EXPECT_NE(h.out.find("  remote   [--server URL]   Liệt kê bản dựng trên máy chủ\n"), std::string::npos);
    EXPECT_EQ(h.err, "");

    auto d = sb.run({"devices"});
    EXPECT_EQ(d.exit_code, 0);
    EXPECT_EQ(d.out, kShengLine);
}

TEST(Cli, UnknownWordsShowTheUsage) {
    Sandbox sb;
    const std::string usage = sb.run({"help"}).out;
    // Case changes, a trailing space and the empty word are all unknown: exit 1, nothing on
    // stdout, and the error followed by the exact text `help` prints.
    for (std::string word : {"Help", "VERSION", "devices ", ""}) {
        auto r = sb.run({word});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Lỗi: Không có lệnh '" + word + "'.\n\n" + usage) << word;
    }
}

TEST(Cli, ArgumentErrorsComeFirst) {
    Sandbox sb;
    // The unparsable profile proves the order: if it were read first, every case would report the
    // TOML error instead.
    sb.write_user_profiles("not toml at all [");  // never read: argument errors stop earlier
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-h", "install"}, "Lỗi: Thừa tham số install\n"},
        {{"pull", "--os"}, "Lỗi: --os cần một giá trị\n"},
        {{"--verbose"}, "Lỗi: Không hiểu tuỳ chọn --verbose\n"},
    };
    for (const auto& c : cases) {
        auto r = sb.run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Same-id entries collapse to one: the later alioth wins its name, and the user's sheng replaces
// the built-in line.
TEST(Cli, UserProfilesMergeById) {
    Sandbox sb;
    sb.write_user_profiles(user_device("alioth", "First") + user_device("sheng", "Mine") +
                           user_device("alioth", "Second"));
    auto r = sb.run({"devices"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "sheng      Mine (SM8250) — hệ điều hành: 26, 17  https://docs.example.org/sheng\n"
              "alioth     Second (SM8250) — hệ điều hành: 26, 17  https://docs.example.org/alioth\n");

    // The id column is padded to ten characters plus a space ("sheng" gets six spaces); a longer
    // id such as "a-very-long-id" gets just the one separating space.
    sb.write_user_profiles(user_device("a-very-long-id", "Long"));
    r = sb.run({"devices"});
    EXPECT_EQ(r.out, kShengLine + "a-very-long-id Long (SM8250) — hệ điều hành: 26, 17  "
                                  "https://docs.example.org/a-very-long-id\n");
}

TEST(Cli, BrokenUserProfilesStopEveryCommand) {
    Sandbox sb;
    const std::string path = (sb.bin() / "devices.toml").string();
    std::string deep_key;
    // Builds "a.a.a…" with a million parts, about 2 MB; each part takes two columns, so column 253
    // is where part 127 starts.
    for (int i = 0; i < 1000000; ++i) deep_key += i ? ".a" : "a";
    deep_key += " = 1\n";
    struct Case {
        std::string text, err;
    } cases[] = {
        {"", "Lỗi: " + path +
                 " lỗi: TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `device`\n\n"},
        {"[[device]]\nid = \"x\"\nname = \"a\"\nid = \"y\"\n",
         "Lỗi: " + path + " lỗi: TOML parse error at line 4, column 1\n  |\n4 | id = \"y\"\n  | ^^\n"
                          "duplicate key `id` in table `device`\n\n"},
        {"[[device]]\nid = \"x\"\nname = 5\n",
         "Lỗi: " + path + " lỗi: TOML parse error at line 3, column 8\n  |\n3 | name = 5\n  |        ^\n"
                          "invalid type: integer `5`, expected a string\n\n"},
        {"[[device]]\nid = \"\xff\"\n", "Lỗi: Không đọc được " + path + ": stream did not contain valid UTF-8\n"},
        // A dotted key of a million parts (2 MB): refused at the part that nests too deep, never
        // handed to the parser, which would overflow the stack.
        {"[[device]]\n" + deep_key, "Lỗi: " + path + " lỗi: TOML parse error at line 2, column 253\n  |\n2 | " +
                                        deep_key.substr(0, deep_key.size() - 1) + "\n  |" + std::string(253, ' ') +
                                        "^\nlồng nhau quá 128 cấp\n\n"},
    };
    // A broken profile file fails even `version` and `help`, neither of which needs a device, so
    // profiles are loaded for every command once the arguments parse.
    for (const auto& c : cases) {
        sb.write_user_profiles(c.text);
        for (auto args : {std::vector<std::string>{"version"}, std::vector<std::string>{"help"}}) {
            auto r = sb.run(args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST(Cli, FolderNamedDevicesTomlIsIgnored) {
    Sandbox sb;
    // A directory at the profile path counts as no user file: the built-in list is shown and the
    // exit is 0.
    fs::create_directory(sb.bin() / "devices.toml");
    auto r = sb.run({"devices"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kShengLine);
}

TEST(Cli, UnreadableUserFileIsAnError) {
    Sandbox sb;
    sb.write_user_profiles(user_device("x", "X"));
    const fs::path file = sb.bin() / "devices.toml";
    fs::permissions(file, fs::perms::none);
    RunResult r;
    // Root ignores file modes, so the run drops to uid and gid 65534; the sandbox folders are
    // opened to others so that only the file's own mode refuses the read.
    if (::geteuid() == 0) {
        // Root reads any file: run as nobody so that the mode is honoured.
        for (const fs::path& p : {sb.root(), sb.bin(), sb.work()})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        r = run_program("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", sb.exe().string(), "devices"},
                        {.cwd = sb.work()});
    } else {
        r = sb.run({"devices"});
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Lỗi: Không đọc được " + file.string() + ": Permission denied\n");
}
