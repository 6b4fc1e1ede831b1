// The commands that write files, run by the real executable on a disk that is full: each failure
// names the file it was writing with the system's text for it, nothing is reported as done, no
// file is left cut short, and a run once there is room again succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>

#include "engine/mtools.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "release/toml_records.hpp"
#include "support/full_disk.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"

using namespace brenvik;
using namespace brenvik::test;
namespace fs = std::filesystem;

namespace {

const std::string kProfile = R"([[device]]
id = "dev"
name = "Dev"
soc = "S"
fastboot_products = ["devprod"]
root_partition = "userdata"
boot_image = "boot.img"
root_image = "root.img"
default_os = "27"
os = ["27", "macos-27"]
repos = []
seed_env = "DEV_SEED"
build = { cwd = ".", cmd = ["true"] }
bootimg = { cwd = ".", cmd = ["true"] }
[device.menu]
timeout = 5
)";

const std::string kNoSpace = ": No space left on device\n";

std::string digest_of(const std::string& bytes) {
    Sha256 h;
    h.update(bytes);
    return hex_digest(h.finish().value());
}

// Every file below `folder`, by its path relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class FullDiskTest : public ::testing::Test {
protected:
    Sandbox sb;
    FullDisk disk{16 << 20};
    fs::path engine = disk.path() / "Engine";
    fs::path dev = engine / "dev";

    FullDiskTest() {
        sb.write_user_profiles(kProfile);
        std::cout << "full disk: " << disk.kind() << "\n";
    }

    RunResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"--device", "dev", "--dir", engine.string()});
        return sb.run(args, {.env = disk.env(), .unset_env = {"DEV_SEED"}});
    }

    // A failure that names a file of `folder` and the full disk, after no success line.
    void expect_full(const RunResult& r, const fs::path& folder) {
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(r.err.starts_with("Lỗi: Không ghi được " + folder.string() + "/")) << r.err;
        EXPECT_TRUE(r.err.ends_with(kNoSpace)) << r.err;
        EXPECT_EQ(r.out.find("✓ "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Xong"), std::string::npos) << r.out;
    }
};

// A boot image and a root image of build `name`, laid out as a build leaves them.
void add_build(const fs::path& out, const std::string& name, const std::string& boot, const std::string& root) {
    write_text(out / name / "cfg/image/boot.img", boot);
    write_text(out / name / "cfg/userdata/root.img", root);
}

// The release's index parses and every file it lists has the listed length and digest.
void expect_consistent_release(const fs::path& release) {
    auto index = parse_index_toml(read_text(release / "index.toml"));
    ASSERT_TRUE(index) << index.error();
    ASSERT_FALSE(index->build.empty());
    for (const auto& build : index->build)
        for (const auto& file : build.files) {
            EXPECT_EQ(fs::file_size(release / file.path), file.size) << file.path;
            EXPECT_EQ(sha256_file(release / file.path).value_or("?"), file.sha256) << file.path;
        }
}

}  // namespace

// The release folder on the full disk, the builds on another file system: the files are copied.
TEST_F(FullDiskTest, ReleaseCopyingOntoAFullDiskLeavesNoIndex) {
    TempDir builds(fs::path("/dev/shm"));
    const fs::path out = builds.path() / "out";
    fs::create_directories(dev / "Tolvex/out");
    fs::create_directory_symlink(out, dev / "Tolvex/out/dev");
    const fs::path release = dev / "release/dev";
    add_build(out, "ipados-27.1", std::string(300000, 'b'), std::string(900000, 'r'));
    ASSERT_EQ(run({"release"}).exit_code, 0);
    expect_consistent_release(release);

    // New bytes for the same build: every file is replaced, and there is no room for them.
    add_build(out, "ipados-27.1", std::string(300000, 'B'), std::string(900000, 'R'));
    disk.fill();
    auto full = run({"release"});
    expect_full(full, release / "ipados-27.1");
    // The old index would vouch for files that are no longer those it lists: it is gone.
    EXPECT_FALSE(fs::exists(release / "index.toml"));
    EXPECT_EQ(files_below(release), (std::vector<std::string>{"ipados-27.1/boot.img", "ipados-27.1/root.img"}));

    disk.make_room();
    auto again = run({"release"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    expect_consistent_release(release);
    EXPECT_EQ(read_text(release / "ipados-27.1/root.img"), std::string(900000, 'R'));
}

// Everything on the full disk: the files are linked, and only the index needs room.
TEST_F(FullDiskTest, ReleaseWhoseIndexFindsNoRoomSaysSo) {
    add_build(dev / "Tolvex/out/dev", "ipados-27.1", "boot", "root");
    disk.fill();
    auto full = run({"release"});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "Lỗi: Không ghi được " + (dev / "release/dev/index.toml").string() + kNoSpace);
    EXPECT_EQ(full.out.find("✓ "), std::string::npos) << full.out;
    EXPECT_EQ(files_below(dev / "release/dev"),
              (std::vector<std::string>{"ipados-27.1/boot.img", "ipados-27.1/root.img"}));

    disk.make_room();
    ASSERT_EQ(run({"release"}).exit_code, 0);
    expect_consistent_release(dev / "release/dev");
}

TEST_F(FullDiskTest, BuildLeavesNoEmptySeedAndTheNextBuildSavesOne) {
    fs::create_directories(dev);
    disk.fill();
    auto full = run({"build"});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "Lỗi: Không ghi được " + (dev / "seed.txt").string() + kNoSpace);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(files_below(dev), std::vector<std::string>{});

    disk.make_room();
    auto built = run({"build"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const std::string seed = read_text(dev / "seed.txt");
    EXPECT_TRUE(std::regex_match(seed, std::regex("[0-9a-f]{8}"))) << seed;
    EXPECT_TRUE(built.out.starts_with("Mã máy (platform seed) " + seed + " đã lưu ở ")) << built.out;
}

TEST_F(FullDiskTest, BootMenuLeavesNoEmptySavedMenuAndThePayloadAsItWas) {
    const fs::path payload = dev / "Tolvex/out/dev/macos-27.3/payload/efi/payload.img";
    const fs::path folder = payload.parent_path();
    fs::create_directories(folder);
    const std::string img = payload.string();
    const std::string menu = "[[entry]]\nid = \"xnu\"\ntype = \"xnu\"\ntitle = \"macOS\"\n";
    write_text(folder / "menu.toml", menu);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"mformat", "-C", "-T", "16384", "-h", "2", "-s", "32", "-i", img, "::"},
             {"mmd", "-i", img, "::/EFI"},
             {"mmd", "-i", img, "::/EFI/Tolvex"},
             {"mcopy", "-i", img, (folder / "menu.toml").string(), "::/EFI/Tolvex/tolvex.toml"}}) {
        auto made = run_mtools(args);
        ASSERT_TRUE(made) << made.error();
    }
    fs::remove(folder / "menu.toml");
    const std::string before = sha256_file(payload).value_or("?");

    disk.fill();
    auto full = run({"boot-menu"});
    expect_full(full, folder);
    EXPECT_EQ(sha256_file(payload).value_or("?"), before);
    // Only the payload's lock file, which stays for every later run, has come beside it.
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{".payload.img.lock", "payload.img"}));

    disk.make_room();
    auto edited = run({"boot-menu"});
    ASSERT_EQ(edited.exit_code, 0) << edited.err;
    EXPECT_EQ(read_text(folder / "tolvex.orig.toml"), menu);
}

TEST_F(FullDiskTest, PullSaysWhichFileFoundNoRoomAndKeepsWhatWasVerified) {
    TempDir srv;
    const auto publish = [&](const std::string& bytes) {
        write_text(srv / "dl/dev/p/boot.img", bytes);
        write_text(srv / "dl/dev/index.toml",
                   "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"\"\n\n[[build.files]]\nkind = \"boot\"\n"
                   "path = \"p/boot.img\"\nsize = " + std::to_string(bytes.size()) + "\nsha256 = \"" +
                       digest_of(bytes) + "\"\n");
    };
    LoopbackServer server(srv.path());
    const fs::path folder = dev / "images/p";
    const auto pull = [&] { return run({"pull", "--server", server.base() + "/dl"}); };

    // Room for the file (whole pages of it) but not for its sidecar: the file is in place,
    // nothing vouches for it, and the next run fetches it again.
    const std::string good(25 * 4096, 'g');
    publish(good);
    disk.fill(good.size());
    auto no_sidecar = pull();
    expect_full(no_sidecar, folder);
    EXPECT_EQ(no_sidecar.err, "Lỗi: Không ghi được " + (folder / ".boot.img.sha256").string() + kNoSpace);
    EXPECT_EQ(files_below(folder), std::vector<std::string>{"boot.img"});
    disk.make_room();
    auto fetched = pull();
    ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
    EXPECT_NE(fetched.out.find("✓ boot.img đúng SHA-256\n"), std::string::npos) << fetched.out;
    EXPECT_EQ(read_text(folder / ".boot.img.sha256"), digest_of(good));

    // A newer build finds no room at all: its ".part" is named and goes; the verified file and
    // its sidecar stay.
    publish(std::string(40000, 'n'));
    disk.fill();
    auto full = pull();
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_TRUE(full.err.starts_with("Lỗi: Không ghi được " + (folder / "boot.img.").string())) << full.err;
    EXPECT_TRUE(full.err.ends_with(".part (No space left on device); ổ đầy?\n")) << full.err;
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{".boot.img.sha256", "boot.img"}));
    EXPECT_EQ(read_text(folder / "boot.img"), good);
    EXPECT_EQ(read_text(folder / ".boot.img.sha256"), digest_of(good));
}
