// pull, remote and release run by the real executable against a loopback build server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "release/toml_records.hpp"
#include "support/fake_android.hpp"
#include "support/file_modes.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"

using namespace brenvik;
using namespace brenvik::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Device profile shared by every test: one device "dev" whose default OS is "27", whose listed OS
// names include "27", "26" and "macos-27", and whose fastboot product "devprod" lets a connected
// phone pick it.
const std::string kProfile =
    "[[device]]\n"
    "id = \"dev\"\nname = \"Dev\"\nsoc = \"S\"\nfastboot_products = [\"devprod\"]\n"
    "root_partition = \"userdata\"\nboot_image = \"boot.img\"\nroot_image = \"root.img\"\n"
    "default_os = \"27\"\nos = [\"27\", \"26\", \"macos-27\"]\nrepos = []\n"
    "[device.build]\ncwd = \".\"\ncmd = [\"true\"]\n";

// Expected error text when no server address is set; the tests expect the same text for a missing
// setting, an empty --server and a mistyped --dir that has no config.toml.
const std::string kJoinError =
    "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server";

// Hex SHA-256 of a string, used to build the digests that pull and release must produce; value()
// throws if hashing reports an error, so a failed hash stops the test.
std::string digest_of(const std::string& bytes) {
    Sha256 h;
    h.update(bytes);
    return hex_digest(h.finish().value());
}

// One [[build.files]] table of an index, appended after a build_toml so it belongs to that build;
// size is written as a bare integer, the other fields as quoted strings.
std::string entry_toml(const std::string& kind, const std::string& path, std::uint64_t size,
                       const std::string& sha) {
    return "\n[[build.files]]\nkind = \"" + kind + "\"\npath = \"" + path + "\"\nsize = " + std::to_string(size) +
           "\nsha256 = \"" + sha + "\"\n";
}

// Fixture pairing a sandboxed copy of the program with a separate folder that a LoopbackServer
// serves; the profile is written in the constructor so every test starts with device "dev" known.
class ServerCommands : public ::testing::Test {
protected:
    Sandbox sb;
    TempDir srv;
    fs::path engine() const { return sb.root() / "Engine"; }

    ServerCommands() { sb.write_user_profiles(kProfile); }

    // Publishes a build file below the device folder and gives its index lines.
    std::string publish(const std::string& kind, const std::string& path, const std::string& bytes) {
        // The file goes to srv/dl/dev/<path>, matching the /dl/dev/ prefix that pull requests, and
        // the returned entry carries the real size and digest so pull's check passes.
        write_text(srv / ("dl/dev/" + path), bytes);
        return entry_toml(kind, path, bytes.size(), digest_of(bytes));
    }
    // Index lives beside the published files, at the URL <server>/dl/dev/index.toml that the
    // commands fetch.
    void write_index(const std::string& text) { write_text(srv / "dl/dev/index.toml", text); }

    // Every command run through here gets --dir pointing at the sandbox's Engine folder; tests
    // that must pass another folder call sb.run or run_program directly.
    RunResult run(std::vector<std::string> args, const RunOptions& options = {}) {
        args.insert(args.end(), {"--dir", engine().string()});
        return sb.run(args, options);
    }
};

// Opens a [[build]] table; entries added after it by entry_toml or publish belong to it until the
// next build_toml.
std::string build_toml(const std::string& os, const std::string& profile, const std::string& date) {
    return "[[build]]\nos = \"" + os + "\"\nprofile = \"" + profile + "\"\ndate = \"" + date + "\"\n";
}

// Sets a file's modification time from Unix seconds; release dates builds by this time, so
// 1760000000 gives the date 2025-10-09 the tests expect.
void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
    fs::last_write_time(p, std::chrono::file_clock::from_sys(
                               std::chrono::sys_seconds{std::chrono::seconds{unix_seconds}}));
}

}  // namespace

// Two builds are published, but the profile's default OS "27" selects only ipados-27.1; the 26
// build must not be fetched or created.
TEST_F(ServerCommands, PullDownloadsTheDefaultBuild) {
    write_index(build_toml("26", "ipados-26.2", "2026-01-01") + publish("boot", "ipados-26.2/boot.img", "old") +
                "\n" + build_toml("27", "ipados-27.1", "2026-02-02") +
                publish("boot", "ipados-27.1/boot.img", "boot bytes") +
                publish("root", "ipados-27.1/root.img", std::string(5000, 'r')));
    LoopbackServer server(srv.path());
    auto r = run({"pull", "--device", "dev", "--server", server.base() + "/dl"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path folder = engine() / "dev/images/ipados-27.1";
    // Sizes print in GB with two decimals, so 10 and 5000 byte files both show 0.00 GB; every file
    // is downloaded before any digest line is printed.
    EXPECT_EQ(r.out,
              "» Tải boot.img (0.00 GB)\n  boot.img: 100% (0.00 GB / 0.00 GB)\n"
              "» Tải root.img (0.00 GB)\n  root.img: 100% (0.00 GB / 0.00 GB)\n"
              "✓ boot.img đúng SHA-256\n✓ root.img đúng SHA-256\n"
              "Xong: " + folder.string() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_text(folder / "boot.img"), "boot bytes");
    // A hidden sidecar beside each image holds its verified digest, which the second pull relies
    // on to report the file as present without downloading it.
    EXPECT_EQ(read_text(folder / ".boot.img.sha256"), digest_of("boot bytes"));
    EXPECT_FALSE(fs::exists(engine() / "dev/images/ipados-26.2"));

    // Same command again: both files are already present, so only the "already have" lines and the
    // final folder appear.
    auto again = run({"pull", "--device", "dev", "--server", server.base() + "/dl"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "✓ boot.img đã có\n✓ root.img đã có\nXong: " + folder.string() + "\n");
}

// --os is matched against each build's os and profile fields in index order; the first build that
// matches wins.
TEST_F(ServerCommands, PullChoosesByOsOrProfileFirstMatchWins) {
    write_index(build_toml("27", "ipados-27.1", "") + publish("boot", "ipados-27.1/boot.img", "a") + "\n" +
                build_toml("26", "ipados-27.1b", "") + publish("boot", "ipados-27.1b/boot.img", "b") + "\n" +
                build_toml("27", "ipados-27.2", "") + publish("boot", "ipados-27.2/boot.img", "c"));
    LoopbackServer server(srv.path());
    const std::string base = server.base() + "/dl";

    // "ipados-27.1b" is a profile name whose os is "26", so matching by profile picks it even
    // though it is not the default OS.
    auto by_profile = run({"pull", "--device", "dev", "--server", base, "--os", "ipados-27.1b"});
    ASSERT_EQ(by_profile.exit_code, 0) << by_profile.err;
    EXPECT_EQ(read_text(engine() / "dev/images/ipados-27.1b/boot.img"), "b");

    // Both ipados-27.1 and ipados-27.2 have os "27"; only the first in the index is pulled.
    auto by_os = run({"pull", "--device", "dev", "--server", base, "--os", "27"});
    ASSERT_EQ(by_os.exit_code, 0) << by_os.err;
    EXPECT_TRUE(fs::exists(engine() / "dev/images/ipados-27.1/boot.img"));
    EXPECT_FALSE(fs::exists(engine() / "dev/images/ipados-27.2"));

    auto none = run({"pull", "--device", "dev", "--server", base, "--os", "17"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "Lỗi: Máy chủ chưa có bản dựng '17' cho dev\n");
}

// When no build matches the default OS, the command fails after fetching only the index: no images
// folder is made and no file request reaches the server.
TEST_F(ServerCommands, PullWithoutABuildForTheDefaultDownloadsNothing) {
    write_index(build_toml("26", "ipados-26.2", "") + publish("boot", "ipados-26.2/boot.img", "x"));
    LoopbackServer server(srv.path());
    auto r = run({"pull", "--device", "dev", "--server", server.base() + "/dl"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Lỗi: Máy chủ chưa có bản dựng '27' cho dev\n");
    EXPECT_FALSE(fs::exists(engine() / "dev/images"));
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/dl/dev/index.toml"});
}

// Server address comes from --server when given, else from config.toml in the engine folder; the
// same join error appears when neither yields an address.
TEST_F(ServerCommands, ServerSettingComesFromOptionOrConfig) {
    write_index(build_toml("27", "ipados-27.1", "") + publish("boot", "ipados-27.1/boot.img", "a"));
    LoopbackServer server(srv.path());

    // No setting anywhere.
    auto unset = run({"remote", "--device", "dev"});
    EXPECT_EQ(unset.exit_code, 1);
    EXPECT_EQ(unset.err, "Lỗi: " + kJoinError + "\n");

    // config.toml, with blanks and extra keys.
    write_text(engine() / "config.toml", "theme = 1\nserver = \" " + server.base() + "/dl/ \"\n");
    auto from_config = run({"remote", "--device", "dev"});
    EXPECT_EQ(from_config.exit_code, 0) << from_config.err;
    EXPECT_TRUE(from_config.out.starts_with("27         ipados-27.1")) << from_config.out;

    // --server wins over config.toml, even when empty.
    auto empty = run({"remote", "--device", "dev", "--server", ""});
    EXPECT_EQ(empty.err, "Lỗi: " + kJoinError + "\n");
    // The config now names a different address; the pull succeeds only because --server takes
    // precedence over it.
    write_text(engine() / "config.toml", "server = \"http://127.0.0.1:1/dl\"\n");
    auto given = run({"pull", "--device", "dev", "--server", server.base() + "/dl"});
    EXPECT_EQ(given.exit_code, 0) << given.err;
}

// Without --device the command asks the connected phone: the fake reports a fastboot device with
// product "devprod", which matches the profile's fastboot_products and selects "dev".
TEST_F(ServerCommands, PullFindsTheProfileFromTheConnectedDevice) {
    write_index(build_toml("27", "ipados-27.1", "") + publish("boot", "ipados-27.1/boot.img", "a"));
    LoopbackServer server(srv.path());
    TempDir phone_dir;
    FakeAndroid phone(phone_dir.path());
    phone.set_state(fastboot_device_state("SER1", "devprod"));
    auto r = run({"pull", "--server", server.base() + "/dl"}, {.env = phone.env()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(engine() / "dev/images/ipados-27.1/boot.img"));
}

// Three entries of 1500000000 bytes sum to 4.5e9 bytes, printed as 4.50 GB, so a GB here is 10^9
// bytes; the "00" digests are listed without being checked.
TEST_F(ServerCommands, RemoteListsBuilds) {
    std::string three;
    for (const char* n : {"a", "b", "c"}) three += entry_toml("boot", std::string("x/") + n, 1500000000, "00");
    write_index(build_toml("27", "ipados-27.1", "2026-02-02") + three + "\n" +
                build_toml("macos-27-long", "macos-27-long.1-with-a-very-long-name", "") + "files = []\n" + "\n" +
                build_toml("26", "ipados-26.ứ", "2025-12-31") + entry_toml("boot", "p/b", 4990000, "00"));
    LoopbackServer server(srv.path());
    auto r = run({"remote", "--device", "dev", "--server", server.base() + "/dl"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Columns are padded to fixed widths, and a value longer than its column pushes the rest of
    // the row right instead of being cut; "ipados-26.ứ" gets the same padding as "ipados-27.1", so
    // widths count characters, not bytes; 4990000 bytes rounds to 0.00 GB.
    EXPECT_EQ(r.out,
              "27         ipados-27.1              2026-02-02  4.50 GB  3 file\n"
              "macos-27-long macos-27-long.1-with-a-very-long-name   0.00 GB  0 file\n"
              "26         ipados-26.ứ              2025-12-31  0.00 GB  1 file\n");

    // An index with only a comment has no builds: remote succeeds and prints nothing.
    write_index("# nothing yet\n");
    auto empty = run({"remote", "--device", "dev", "--server", server.base() + "/dl"});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
}

TEST_F(ServerCommands, RemoteFailures) {
    LoopbackServer server(srv.path());
    // No index written yet, so the server answers 404 and the error names the full URL and the
    // HTTP status.
    auto missing = run({"remote", "--device", "dev", "--server", server.base() + "/dl"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err,
              "Lỗi: Không tải được " + server.base() + "/dl/dev/index.toml: HTTP status 404 Not Found\n");

    // files given as an inline array of three-element arrays instead of tables; the parser's
    // error, with its caret display, is passed through after the URL.
    write_index("[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"\"\nfiles = [[\"boot\", \"p/b\", 1]]\n");
    auto bad = run({"remote", "--device", "dev", "--server", server.base() + "/dl"});
    EXPECT_EQ(bad.err, "Lỗi: " + server.base() +
                           "/dl/dev/index.toml lỗi: TOML parse error at line 5, column 10\n"
                           "  |\n"
                           "5 | files = [[\"boot\", \"p/b\", 1]]\n"
                           "  |          ^^^^^^^^^^^^^^^^^^\n"
                           "invalid length 3, expected struct FileEntry with 4 elements\n\n");

    // A table header of a million parts (2 MB) once overflowed the parser's stack.
    std::string deep = "[a";
    // Parts sit at columns 2, 4, 6 and so on, so the 129th part starts at column 258, where the
    // 128-level nesting limit is expected to stop parsing; both remote and pull must report it.
    for (int i = 1; i < 1000000; ++i) deep += ".a";
    write_index(deep + "]\n");
    for (const char* word : {"remote", "pull"}) {
        auto r = run({word, "--device", "dev", "--server", server.base() + "/dl"});
        EXPECT_EQ(r.exit_code, 1) << word;
        EXPECT_TRUE(r.err.starts_with("Lỗi: " + server.base() +
                                      "/dl/dev/index.toml lỗi: TOML parse error at line 1, column 258\n"))
            << word << ": " << r.err.substr(0, 200);
        EXPECT_TRUE(r.err.ends_with("\nlồng nhau quá 128 cấp\n\n")) << word;
    }

    // An HTTPS server with a self-signed certificate: the commands refuse it, and the error
    // mentions the certificate after the usual prefix.
    TempDir certs;
    auto tls = make_self_signed_cert(certs.path());
    LoopbackServer https(srv.path(), &tls);
    auto refused = run({"pull", "--device", "dev", "--server", https.base() + "/dl"});
    EXPECT_EQ(refused.exit_code, 1);
    const std::string prefix = "Lỗi: Không tải được " + https.base() + "/dl/dev/index.toml: ";
    EXPECT_TRUE(refused.err.starts_with(prefix)) << refused.err;
    EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;

    // An unknown device is rejected by name before anything about the server matters.
    auto unknown = run({"remote", "--device", "nope", "--server", server.base() + "/dl"});
    EXPECT_EQ(unknown.err, "Lỗi: Chưa hỗ trợ máy 'nope'. Xem: brenvik devices\n");
}

// The /m/stall path prefix makes the server stop midway through the 4 MiB file, as the next test
// also relies on, so the download can be caught with only part of the bytes written.
TEST_F(ServerCommands, PullKilledMidwayLeavesOnlyThePartFileAndTheNextPullRemovesIt) {
    const std::string bytes(4 * 1024 * 1024, 'k');
    write_index(build_toml("27", "p", "") + publish("boot", "p/boot.img", bytes));
    LoopbackServer server(srv.path());
    ProcessSpec spec{sb.exe().string(),
                     {"pull", "--device", "dev", "--server", server.base() + "/m/stall/dl", "--dir", engine().string()},
                     {},
                     sb.work()};
    // The child gets its own process group so kill_tree can end it and anything it started
    // together.
    auto child = Child::spawn(spec, {.pipe_stdin = false, .pipe_stdout = true, .pipe_stderr = true,
                                     .own_process_group = true});
    ASSERT_TRUE(child) << child.error();
    const fs::path folder = engine() / "dev/images/p";
    // Lists the build folder, returning nothing when it does not exist yet, since the error_code
    // overload does not throw.
    const auto left = [&] {
        std::vector<fs::path> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path());
        return names;
    };
    std::error_code ec;
    // Polls every 20 ms for up to 60 s until the folder holds exactly one entry of at least 1 MiB,
    // the partial download.
    for (int i = 0; i < 3000 && !(left().size() == 1 && fs::file_size(left()[0], ec) >= 1024 * 1024); ++i)
        std::this_thread::sleep_for(20ms);
    // Killing leaves no chance for cleanup, so whatever the run had on disk stays there.
    ASSERT_TRUE(child->kill_tree());
    child->wait();
    // One file of its own: "boot.img.{unique}.part".
    ASSERT_EQ(left().size(), 1u);
    const std::string name = left()[0].filename().string();
    EXPECT_TRUE(name.starts_with("boot.img.") && name.ends_with(".part")) << name;

    // The next pull finishes the file and removes what the killed one left, and nothing that only
    // looks like it.
    for (const char* other : {"boot.img.part", "boot.img.12345678.partial", "root.img.12345678.part"})
        std::ofstream(folder / other) << "x";
    auto again = run({"pull", "--device", "dev", "--server", server.base() + "/dl"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    std::vector<std::string> names;
    for (const fs::path& p : left()) names.push_back(p.filename().string());
    std::sort(names.begin(), names.end());
    // The killed run's .part file is gone and the image is complete with its digest sidecar; the
    // three decoys remain.
    EXPECT_EQ(names, (std::vector<std::string>{".boot.img.sha256", "boot.img", "boot.img.12345678.partial",
                                               "boot.img.part", "root.img.12345678.part"}));
}

TEST_F(ServerCommands, ASecondPullOfTheSameFolderStopsAtOnceAndTouchesNothing) {
    const std::string bytes(4 * 1024 * 1024, 'k');
    write_index(build_toml("27", "p", "") + publish("boot", "p/boot.img", bytes));
    LoopbackServer server(srv.path());
    const fs::path images = engine() / "dev/images";
    // The first run's ".part" file, under the name that run gave it.
    const auto part_size = [&]() -> std::uintmax_t {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(images / "p", ec))
            if (e.path().extension() == ".part") return fs::file_size(e.path(), ec);
        return 0;
    };
    RunResult second;
    std::size_t requests_before = 0, requests_after = 0;
    std::uintmax_t part_before = 0, part_after = 0;
    RunOptions first;
    // Runs while the first pull is still alive; the fixture's run waits for the child only after
    // this callback returns.
    first.while_running = [&](Child& run) {
        // The first pull has written the first half of the file, where the server stalls.
        for (int i = 0; i < 3000 && part_size() != bytes.size() / 2; ++i) std::this_thread::sleep_for(20ms);
        requests_before = server.requests().size();
        part_before = part_size();
        // The second pull is launched directly so that it runs to completion while the first still
        // holds the images folder.
        second = run_program(sb.exe(),
                             {"pull", "--device", "dev", "--server", server.base() + "/dl", "--dir", engine().string()},
                             {.cwd = sb.work()});
        requests_after = server.requests().size();
        part_after = part_size();
        (void)run.kill_tree();
    };
    // The first pull goes through the stalling path; the second uses the plain /dl path, so only
    // the lock can stop it.
    run({"pull", "--device", "dev", "--server", server.base() + "/m/stall/dl"}, first);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Lỗi: " + images.string() + " đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại\n");
    // Not even the index was asked for, and the first run's file was left alone.
    EXPECT_GT(requests_before, 0u);
    EXPECT_EQ(requests_after, requests_before);
    EXPECT_EQ(part_before, bytes.size() / 2);
    EXPECT_EQ(part_after, part_before);
    EXPECT_FALSE(fs::exists(images / "p/boot.img"));
}

// ---- locks that cannot be had ----

namespace {

// `folder` read-only while it lives: a read-only bind mount of it where the tests run as root (as
// here and in CI), else its write permissions taken away, which binds a user who is not root.
class ReadOnlyFolder {
public:
    // As root a bind mount of the folder onto itself is remounted read-only, which binds even
    // root; if either mount call fails the constructor throws and nothing is undone here.
    explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
        if (::geteuid() == 0) {
            mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (!mounted_ ||
                ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                throw std::runtime_error("cannot mount " + folder_.string() + " read-only");
        } else {
            // Without root, taking away write bits suffices, because permission checks bind a user
            // who is not root.
            fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
    }
    // MNT_DETACH lets the unmount succeed even if the folder is still in use; in the permission
    // case only the owner's write bit is given back, not group or others'.
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        else fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    fs::path folder_;
    bool mounted_ = false;
};

}  // namespace

// A pull of a build that is already here needs no lock it cannot have: a lock file left by
// another user (a `sudo` run's, root's and 0644) is opened for reading and locks as well; a
// read-only engine folder and a file system without locks go on without one, after one line. A
// pull that must write then fails on that write, with its own error.
TEST_F(ServerCommands, PullOfACompleteBuildNeedsNoLockItCannotHave) {
    // Build "p" (os 27) is pulled once below and then is complete; build "q" (os 26) is never
    // pulled, so pulling it must write.
    write_index(build_toml("27", "p", "") + publish("boot", "p/boot.img", "boot bytes") + "\n" +
                build_toml("26", "q", "") + publish("boot", "q/boot.img", "other"));
    LoopbackServer server(srv.path());
    const std::vector<std::string> pull = {"pull", "--device", "dev", "--server", server.base() + "/dl",
                                           "--dir", engine().string()};
    // This first pull creates the images and the lock file the three cases then work with.
    ASSERT_EQ(run({"pull", "--device", "dev", "--server", server.base() + "/dl"}).exit_code, 0);
    const fs::path lock_file = engine() / "dev/.images.lock";
    const std::string done = "✓ boot.img đã có\nXong: " + (engine() / "dev/images/p").string() + "\n";
    const std::string no_lock_start = "! Không khoá được " + lock_file.string() + ": ";

    {
        SCOPED_TRACE("another user's lock file");
        // The lock file is root's, 0644, as a sudo run leaves it; the run is another user's (not
        // root, whom no mode binds). A user who is not root is bound by a mode of 0444 alone.
        fs::permissions(lock_file, ::geteuid() == 0 ? fs::perms(0644) : fs::perms(0444));
        // The other user must be able to enter the sandbox to reach the program and the engine
        // folder.
        fs::permissions(sb.root(), fs::perms(0755));
        std::vector<std::string> args = pull;
        fs::path program = sb.exe();
        if (::geteuid() == 0) {
            // setpriv runs the program under another user and group with no supplementary groups,
            // so it cannot write the root-owned 0644 lock file.
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", sb.exe().string()});
            program = "setpriv";
        }
        auto r = run_program(program, args, {.cwd = sb.work()});
        // Reading suffices to take the lock, so the run prints nothing about locking.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, done);
        EXPECT_EQ(r.err, "");
        // Mode restored so the later cases see an ordinary lock file.
        fs::permissions(lock_file, fs::perms(0644));
    }
    {
        SCOPED_TRACE("a read-only engine folder");
        // Removed so the lock file would have to be created in the read-only folder, which fails.
        fs::remove(lock_file);
        ReadOnlyFolder read_only(engine());
        auto r = run({"pull", "--device", "dev", "--server", server.base() + "/dl"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(no_lock_start)) << r.out;
        // The lock warning goes to standard output, followed by the normal result; standard error
        // stays empty.
        EXPECT_TRUE(r.out.ends_with("; chạy tiếp không khoá\n" + done)) << r.out;
        EXPECT_EQ(r.err, "");
        // A build not here yet fails on its first write.
        auto more = run({"pull", "--device", "dev", "--server", server.base() + "/dl", "--os", "26"});
        EXPECT_EQ(more.exit_code, 1);
        EXPECT_TRUE(more.out.starts_with(no_lock_start)) << more.out;
        EXPECT_EQ(more.err.find("khoá"), std::string::npos) << more.err;
        EXPECT_EQ(more.err.find(".lock"), std::string::npos) << more.err;
    }
    {
        SCOPED_TRACE("a file system without locks");
        // The preloaded library makes locking fail with the message "No locks available"; the pull
        // prints that reason and goes on.
        auto r = run({"pull", "--device", "dev", "--server", server.base() + "/dl"},
                     {.env = {{"LD_PRELOAD", BRENVIK_NO_LOCKS_SEAM}}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, no_lock_start + "No locks available; chạy tiếp không khoá\n" + done);
        EXPECT_EQ(r.err, "");
    }
}

// A mistyped --dir gets the command's own error, and nothing is made under it for a lock.
TEST_F(ServerCommands, AMistypedEngineFolderGetsTheCommandsOwnErrorAndStaysUnmade) {
    // A misspelt folder that does not exist; neither command may create it, not even for a lock
    // file.
    const fs::path mistyped = sb.root() / "Engin";
    auto release = sb.run({"release", "--device", "dev", "--dir", mistyped.string()});
    EXPECT_EQ(release.exit_code, 1);
    // Release reports that there are no builds under the mistyped folder's output path.
    EXPECT_EQ(release.err, "Lỗi: Chưa có bản build nào trong " + (mistyped / "dev/Tolvex/out/dev").string() + "\n");
    auto pull = sb.run({"pull", "--device", "dev", "--dir", mistyped.string()});
    EXPECT_EQ(pull.exit_code, 1);
    // Pull finds no config.toml in the mistyped folder and no --server, so it gives the
    // missing-server error.
    EXPECT_EQ(pull.err, "Lỗi: " + kJoinError + "\n");
    EXPECT_FALSE(fs::exists(mistyped));
}

// ---- release ----

class ReleaseCommand : public ServerCommands {
protected:
    // Output folder a build run is expected to leave images in, and the release folder release
    // writes to.
    fs::path out() const { return engine() / "dev/Tolvex/out/dev"; }
    fs::path rel() const { return engine() / "dev/release/dev"; }

    // A boot image three levels below build folder `a`, with its root image beside.
    void add_build(const std::string& a, const std::string& config, const std::string& boot, const std::string* root,
                   std::int64_t mtime) {
        // Layout out/<a>/<config>/image/boot.img with the root image at
        // out/<a>/<config>/userdata/root.img; a null root leaves the root image out.
        const fs::path c = out() / a / config;
        write_text(c / "image/boot.img", boot);
        set_mtime(c / "image/boot.img", mtime);
        if (root) write_text(c / "userdata/root.img", *root);
    }
};

TEST_F(ReleaseCommand, CollectsNewestBootImagePerBuildAndWritesTheIndex) {
    const std::string root27 = std::string(3000, 'R');
    // Two configs of one build: the boot image with the later time (1760000000 over 1700000000)
    // must be chosen, and that time dates the build.
    add_build("ipados-27.1", "old-config", "old boot", &root27, 1700000000);
    add_build("ipados-27.1", "new-config", "new boot", &root27, 1760000000);
    add_build("ipados-26.2", "cfg", "boot 26", nullptr, 1750000000);
    // android-14.0 matches none of the device's OS names; each of its two boot images produces its
    // own skip line.
    add_build("android-14.0", "cfg", "other", nullptr, 1770000000);
    add_build("android-14.0", "cfg2", "other", nullptr, 1769000000);

    auto r = run({"release", "--device", "dev"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path missing_root = out() / "ipados-26.2/cfg/userdata/root.img";
    // A build with no root image is still released with just its boot image, after a line naming
    // the missing file.
    EXPECT_EQ(r.out,
              "Bỏ qua android-14.0: không khớp hệ điều hành nào của dev\n"
              "Bỏ qua android-14.0: không khớp hệ điều hành nào của dev\n"
              "» SHA-256 ipados-27.1/boot.img...\n"
              "» SHA-256 ipados-27.1/root.img...\n"
              "» SHA-256 ipados-26.2/boot.img...\n"
              "ipados-26.2: chưa có " + missing_root.string() + ", bỏ qua file này\n"
              "✓ ipados-27.1 (27): 2 file, 0.00 GB\n"
              "✓ ipados-26.2 (26): 1 file, 0.00 GB\n"
              "Xong. Chép thư mục " + rel().string() + " lên máy chủ, thành <máy chủ>/dev/\n");
    // Dates come from the chosen boot image's time: 1760000000 gives 2025-10-09 and 1750000000
    // gives 2025-06-15; sizes are bytes, 8 for "new boot".
    EXPECT_EQ(read_text(rel() / "index.toml"),
              build_toml("27", "ipados-27.1", "2025-10-09") + entry_toml("boot", "ipados-27.1/boot.img", 8,
                                                                         digest_of("new boot")) +
                  entry_toml("root", "ipados-27.1/root.img", 3000, digest_of(root27)) + "\n" +
                  build_toml("26", "ipados-26.2", "2025-06-15") +
                  entry_toml("boot", "ipados-26.2/boot.img", 7, digest_of("boot 26")));
    // Placed by hard link: the same file, no copy.
    struct stat a{}, b{};
    // Same inode for the released and built file shows a hard link rather than a copy.
    ASSERT_EQ(::stat((rel() / "ipados-27.1/boot.img").c_str(), &a), 0);
    ASSERT_EQ(::stat((out() / "ipados-27.1/new-config/image/boot.img").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // The release folder is what the server serves: pull reads it back and verifies every file.
    fs::create_directories(srv / "dl");
    // The release folder is copied to where the server serves dl/dev, so pull reads the index
    // release wrote and verifies the files against it.
    fs::copy(rel(), srv / "dl/dev", fs::copy_options::recursive);
    LoopbackServer server(srv.path());
    auto pulled = run({"pull", "--device", "dev", "--server", server.base() + "/dl", "--os", "26"});
    ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
    EXPECT_EQ(read_text(engine() / "dev/images/ipados-26.2/boot.img"), "boot 26");
}

TEST_F(ReleaseCommand, RunningAgainReplacesFilesAndKeepsOldFolders) {
    // The first build folder is removed after its release, so the second release sees only
    // ipados-27.2.
    add_build("ipados-27.1", "cfg", "first", nullptr, 1760000000);
    ASSERT_EQ(run({"release", "--device", "dev"}).exit_code, 0);
    fs::remove_all(out() / "ipados-27.1");
    add_build("ipados-27.2", "cfg", "second", nullptr, 1760000000);
    auto r = run({"release", "--device", "dev"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Files from the earlier release stay on disk, but the index lists only the build found this
    // time.
    EXPECT_EQ(read_text(rel() / "ipados-27.1/boot.img"), "first");
    EXPECT_EQ(read_text(rel() / "ipados-27.2/boot.img"), "second");
    EXPECT_EQ(read_text(rel() / "index.toml"),
              build_toml("27", "ipados-27.2", "2025-10-09") +
                  entry_toml("boot", "ipados-27.2/boot.img", 6, digest_of("second")));
}

TEST_F(ReleaseCommand, DatesBefore1970AndCopiesAcrossFileSystems) {
    // A time three days before 1970; the index is expected to carry the date 1970-01-01 for it.
    add_build("macos-27.0", "cfg", "mac", nullptr, -86400 * 3);
    // The release folder on another file system: linking fails and the bytes are copied.
    TempDir other;
    const fs::path shm = fs::path("/dev/shm") / other.path().filename();
    fs::create_directories(shm);
    fs::create_directories(engine() / "dev");
    // The release folder becomes a symlink into /dev/shm, another file system, where a hard link
    // cannot be made and release must copy.
    fs::create_directory_symlink(shm, engine() / "dev/release");
    auto r = run({"release", "--device", "dev"});
    fs::path placed = shm / "dev/macos-27.0/boot.img";
    const bool copied = fs::exists(placed) && read_text(placed) == "mac";
    struct stat a{}, b{};
    ::stat(placed.c_str(), &a);
    ::stat((out() / "macos-27.0/cfg/image/boot.img").c_str(), &b);
    const std::string index = fs::exists(shm / "dev/index.toml") ? read_text(shm / "dev/index.toml") : "";
    // The /dev/shm folder is removed before any ASSERT, since a failing ASSERT returns and would
    // skip this cleanup.
    fs::remove_all(shm);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(copied);
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(index, build_toml("macos-27", "macos-27.0", "1970-01-01") +
                         entry_toml("boot", "macos-27.0/boot.img", 3, digest_of("mac")));
}

TEST_F(ReleaseCommand, ASecondReleaseStopsAtOnceAndTouchesNothing) {
    // A boot image big enough that hashing it keeps the first run busy for a while (sparse, so
    // it costs no disk).
    add_build("ipados-27.1", "cfg", "", nullptr, 1760000000);
    const fs::path boot = out() / "ipados-27.1/cfg/image/boot.img";
    // A 2 GiB sparse size; resizing changes the modification time, so it is set again to keep the
    // build's date.
    fs::resize_file(boot, std::uintmax_t{2} << 30);
    set_mtime(boot, 1760000000);
    RunResult second;
    bool placed = false;
    std::string before, after;
    RunOptions first;
    // While the first release hashes the large file, a second release is run and the release
    // folder's state compared before and after it.
    first.while_running = [&](Child&) {
        // The first run has placed the file and hashes it.
        for (int i = 0; i < 6000 && !placed; ++i) {
            placed = fs::exists(rel() / "ipados-27.1/boot.img");
            if (!placed) std::this_thread::sleep_for(5ms);
        }
        // Captures every path under the release folder with its modification time, so any file the
        // second run created, removed or rewrote would change the text.
        auto state = [&] {
            std::string text;
            for (const auto& e : fs::recursive_directory_iterator(engine() / "dev/release"))
                text += e.path().string() + " " + std::to_string(e.last_write_time().time_since_epoch().count()) + "\n";
            return text;
        };
        before = state();
        second = run({"release", "--device", "dev"});
        after = state();
    };
    auto r = run({"release", "--device", "dev"}, first);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(placed);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Lỗi: " + rel().string() + " đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại\n");
    EXPECT_EQ(after, before);
    // The lock file lies beside the release folder, not in what is copied to the server.
    EXPECT_TRUE(fs::exists(engine() / "dev/release/.dev.lock"));
    for (const auto& e : fs::recursive_directory_iterator(rel()))
        EXPECT_EQ(e.path().filename().string().find(".lock"), std::string::npos) << e.path();
}

TEST_F(ReleaseCommand, Failures) {
    // Nothing built yet (missing folder, then an empty one).
    const std::string nothing = "Lỗi: Chưa có bản build nào trong " + out().string() + "\n";
    // First with no output folder, then with an empty one; both give the same error.
    EXPECT_EQ(run({"release", "--device", "dev"}).err, nothing);
    fs::create_directories(out());
    EXPECT_EQ(run({"release", "--device", "dev"}).err, nothing);

    // A boot image directly in the output folder takes a folder above it as its build name.
    write_text(out() / "boot.img", "stray");
    auto stray = run({"release", "--device", "dev"});
    EXPECT_EQ(stray.out, "Bỏ qua Tolvex: không khớp hệ điều hành nào của dev\n");
    EXPECT_EQ(stray.err, nothing);
    fs::remove(out() / "boot.img");

    // A build folder name that is not UTF-8.
    add_build("ipados-27.\xff", "cfg", "x", nullptr, 1760000000);
    auto odd = run({"release", "--device", "dev"});
    EXPECT_EQ(odd.exit_code, 1);
    EXPECT_EQ(odd.err, "Lỗi: đường dẫn boot.img lạ\n");
    fs::remove_all(out() / "ipados-27.\xff");

    // The build's release folder cannot be created; then index.toml cannot be written.
    add_build("ipados-27.1", "cfg", "x", nullptr, 1760000000);
    // A plain file named like the build's release folder blocks creating it, so placing boot.img
    // fails with "Not a directory".
    write_text(rel() / "ipados-27.1", "a file where a folder should be");
    EXPECT_EQ(run({"release", "--device", "dev"}).err,
              "Lỗi: Không ghi được " + (rel() / "ipados-27.1/boot.img").string() + ": Not a directory\n");
    fs::remove(rel() / "ipados-27.1");
    // index.toml is a non-empty folder, so it cannot be replaced; the output shows the image was
    // hashed before the index write failed.
    fs::create_directories(rel() / "index.toml/x");
    auto no_index = run({"release", "--device", "dev"});
    EXPECT_EQ(no_index.err, "Lỗi: Không ghi được " + (rel() / "index.toml").string() + ": Is a directory\n");
    EXPECT_EQ(no_index.out, "» SHA-256 ipados-27.1/boot.img...\nipados-27.1: chưa có " +
                                (out() / "ipados-27.1/cfg/userdata/root.img").string() + ", bỏ qua file này\n");
    fs::remove_all(rel());

    // Neither a link nor a copy can take the destination's place.
    add_build("ipados-27.1", "cfg", "x", nullptr, 1760000000);
    // boot.img is a non-empty folder, so neither a hard link nor a copy can replace it; no index
    // is written when a file fails.
    write_text(rel() / "ipados-27.1/boot.img/keep", "");
    auto blocked = run({"release", "--device", "dev"});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_EQ(blocked.err, "Lỗi: Không ghi được " + (rel() / "ipados-27.1/boot.img").string() + ": Is a directory\n");
    EXPECT_FALSE(fs::exists(rel() / "index.toml"));
}

// A release folder on another file system, served by a web server: under umask 077 the copies
// keep their sources' modes, and the index keeps the mode the user gave it, also when a run
// takes it away while it replaces files.
TEST_F(ReleaseCommand, CopiesAndTheIndexKeepTheirModesUnderAStrictUmask) {
    // Release folder on /dev/shm so files are copied, not linked; sources are set to 0644 before
    // the strict umask is set.
    TempDir shm(fs::path("/dev/shm"));
    fs::create_directories(engine() / "dev");
    fs::create_directory_symlink(shm.path(), engine() / "dev/release");
    const std::string root = "root v1";
    add_build("ipados-27.1", "cfg", "boot v1", &root, 1760000000);
    const fs::path boot = out() / "ipados-27.1/cfg/image/boot.img";
    for (const fs::path& p : {boot, out() / "ipados-27.1/cfg/userdata/root.img"})
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    // Umask 077 from here on; a new file would otherwise get mode 0600.
    const Umask strict(077);

    ASSERT_EQ(run({"release", "--device", "dev"}).exit_code, 0);
    EXPECT_EQ(mode_bits(rel() / "ipados-27.1/boot.img"), 0644u);
    EXPECT_EQ(mode_bits(rel() / "ipados-27.1/root.img"), 0644u);
    // Copies keep their sources' 0644, while the newly created index gets 0600 from the umask.
    EXPECT_EQ(mode_bits(rel() / "index.toml"), 0600u);  // a new file: the umask's

    // The user widens the index to 0644; the next run replaces boot.img, and that changed mode
    // must survive the rewrite.
    ASSERT_EQ(::chmod((rel() / "index.toml").c_str(), 0644), 0);
    write_text(boot, "boot v2");
    set_mtime(boot, 1760000000);
    auto r = run({"release", "--device", "dev"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(rel() / "ipados-27.1/boot.img"), "boot v2");
    EXPECT_NE(read_text(rel() / "index.toml").find(digest_of("boot v2")), std::string::npos);
    EXPECT_EQ(mode_bits(rel() / "ipados-27.1/boot.img"), 0644u);
    EXPECT_EQ(mode_bits(rel() / "index.toml"), 0644u);
}

// A release that changes no file leaves every file alone and never takes the index away from a
// server that serves the folder: a poller never finds it missing. Files placed by hard link and
// copies on another file system alike.
TEST_F(ReleaseCommand, ARunThatChangesNothingNeverTakesTheIndexAway) {
    // Runs the whole check twice: release folder on the same file system (hard links), then on
    // /dev/shm (copies).
    for (const bool other_file_system : {false, true}) {
        SCOPED_TRACE(other_file_system ? "copies" : "hard links");
        fs::remove_all(engine());
        std::optional<TempDir> shm;
        if (other_file_system) {
            shm.emplace(fs::path("/dev/shm"));
            fs::create_directories(engine() / "dev");
            fs::create_directory_symlink(shm->path(), engine() / "dev/release");
        }
        const std::string root(2000, 'r');
        // 300 builds with distinct boot images and times make the second run take long enough for
        // the poller to sample it many times.
        for (int b = 0; b < 300; ++b)
            add_build("ipados-27." + std::to_string(b), "cfg", "boot " + std::to_string(b), &root, 1760000000 + b);
        ASSERT_EQ(run({"release", "--device", "dev"}).exit_code, 0);
        const std::string index = read_text(rel() / "index.toml");
        const auto placed = fs::last_write_time(rel() / "ipados-27.0/root.img");
        const auto index_written = fs::last_write_time(rel() / "index.toml");

        std::atomic<bool> done{false};
        long polls = 0, missing = 0;
        // Busy-loops until done, counting each check and each moment index.toml does not exist;
        // done is atomic because two threads share it.
        std::thread poller([&] {
            while (!done) {
                ++polls;
                if (!fs::exists(rel() / "index.toml")) ++missing;
            }
        });
        auto again = run({"release", "--device", "dev"});
        done = true;
        poller.join();
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_GT(polls, 0);
        EXPECT_EQ(missing, 0) << "of " << polls << " polls";
        // The second run changed nothing: index content and the times of index and files are
        // unchanged, so nothing was rewritten.
        EXPECT_EQ(read_text(rel() / "index.toml"), index);
        EXPECT_EQ(fs::last_write_time(rel() / "index.toml"), index_written);
        EXPECT_EQ(fs::last_write_time(rel() / "ipados-27.0/root.img"), placed);
    }
}

// An index.toml that the user made a link (into a web root) stays a link, and the file it leads to
// is the new index; so does a file of a build.
TEST_F(ReleaseCommand, ALinkedIndexStaysALink) {
    add_build("ipados-27.1", "cfg", "boot", nullptr, 1760000000);
    const fs::path web = sb.root() / "www";
    write_text(web / "index.toml", "old index\n");
    write_text(web / "boot.img", "old boot\n");
    fs::create_directories(rel() / "ipados-27.1");
    // Both links point into a separate web folder; release must write through them and keep them
    // as links.
    fs::create_symlink(web / "index.toml", rel() / "index.toml");
    fs::create_symlink(web / "boot.img", rel() / "ipados-27.1/boot.img");
    auto r = run({"release", "--device", "dev"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(rel() / "index.toml"));
    EXPECT_TRUE(fs::is_symlink(rel() / "ipados-27.1/boot.img"));
    EXPECT_EQ(read_text(web / "index.toml"), build_toml("27", "ipados-27.1", "2025-10-09") +
                                                 entry_toml("boot", "ipados-27.1/boot.img", 4, digest_of("boot")));
    EXPECT_EQ(read_text(web / "boot.img"), "boot");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(web)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The web folder holds only the two targets, so no temporary file was left beside them.
    EXPECT_EQ(names, (std::vector<std::string>{"boot.img", "index.toml"}));
}

// Stopped at seeded random moments by SIGINT, SIGTERM or SIGKILL while it replaces copies of every
// file: the folder then has no index, or one whose every file matches it; a run that printed its
// success line left a matching index; and the next run succeeds.
TEST_F(ReleaseCommand, StoppedAtAnyMomentItLeavesNoIndexItsFilesDoNotMatch) {
    // The release folder on another file system: the files are copied, the slow way that breaks.
    TempDir shm(fs::path("/dev/shm"));
    fs::create_directories(engine() / "dev");
    fs::create_directory_symlink(shm.path(), engine() / "dev/release");
    // Two versions of one build; each trial swaps them, so that every file is replaced.
    const fs::path versions = srv / "versions";
    for (int v = 0; v < 2; ++v) {
        // Two versions of each file, 1 MiB and 4 MiB, filled with different letters, so switching
        // versions changes every file's bytes.
        write_text(versions / std::to_string(v) / "boot.img", std::string(1 << 20, static_cast<char>('a' + v)));
        write_text(versions / std::to_string(v) / "root.img", std::string(4 << 20, static_cast<char>('A' + v)));
    }
    const fs::path config = out() / "ipados-27.1/cfg";
    // Hard-links version v's files into the build folder, removing the old links first because a
    // hard link cannot replace an existing name.
    const auto use_version = [&](int v) {
        for (const auto& [sub, file] : {std::pair{"image", "boot.img"}, std::pair{"userdata", "root.img"}}) {
            fs::create_directories(config / sub);
            fs::remove(config / sub / file);
            fs::create_hard_link(versions / std::to_string(v) / file, config / sub / file);
        }
    };
    // If an index exists, each file it lists must hash to the digest it records; no index at all
    // is acceptable.
    const auto expect_whole = [&](const std::string& when) {
        if (!fs::exists(rel() / "index.toml")) return;
        auto index = parse_index_toml(read_text(rel() / "index.toml"));
        ASSERT_TRUE(index) << when << ": " << index.error();
        for (const auto& build : index->build)
            for (const auto& file : build.files)
                EXPECT_EQ(sha256_file(rel() / file.path).value_or("?"), file.sha256) << when << ": " << file.path;
    };

    use_version(0);
    // Times one undisturbed run, which sets the range of moments at which later runs are stopped.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"release", "--device", "dev"}).exit_code, 0);
    const auto one_run = std::chrono::steady_clock::now() - started;

    const unsigned seed = 20261215;
    std::mt19937 random(seed);
    // Moments are drawn uniformly from 0 to the length of that run in microseconds; the fixed seed
    // makes the schedule repeatable.
    std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(one_run).count());
    const int signals[] = {SIGINT, SIGTERM, SIGKILL};
    for (int trial = 0; trial < 45; ++trial) {
        // Signals cycle per trial, so the 45 trials give 15 each of SIGINT, SIGTERM and SIGKILL.
        const int sig = signals[trial % 3];
        const std::string when = "seed " + std::to_string(seed) + ", trial " + std::to_string(trial) + ", signal " +
                                 std::to_string(sig);
        // Trial 0 uses version 1, trial 1 version 0 and so on, always the opposite of what the
        // folder holds, so every file is replaced.
        use_version((trial + 1) % 2);
        ProcessSpec spec{sb.exe().string(), {"release", "--device", "dev", "--dir", engine().string()}, {}, sb.work()};
        auto child = Child::spawn(spec, {.pipe_stdin = false, .pipe_stdout = true, .pipe_stderr = false,
                                         .own_process_group = true});
        ASSERT_TRUE(child) << child.error();
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(static_cast<pid_t>(child->pid()), sig);
        child->wait();
        std::string printed;
        char buffer[4096];
        // Output is read after the child has exited, collecting everything it printed before the
        // signal.
        for (long n; (n = child->read_stdout(buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));

        expect_whole(when);
        // Printing the success line means the index must already exist.
        if (printed.find("Xong") != std::string::npos) EXPECT_TRUE(fs::exists(rel() / "index.toml")) << when;
        auto again = run({"release", "--device", "dev"});
        ASSERT_EQ(again.exit_code, 0) << when << ": " << again.err;
        ASSERT_TRUE(fs::exists(rel() / "index.toml")) << when;
        expect_whole(when + ", run again");
        // After a clean run the released boot image equals the current build's, proving the swap
        // was completed.
        EXPECT_EQ(read_text(rel() / "ipados-27.1/boot.img"), read_text(config / "image/boot.img")) << when;
        // What a stopped run left under a temporary name went with the run after it.
        for (const auto& e : fs::recursive_directory_iterator(rel()))
            EXPECT_NE(e.path().extension(), ".tmp") << when << ": " << e.path();
    }
}
