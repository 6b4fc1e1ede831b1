// `setup` then `build` end to end: the real executable, real git over file:// addresses (pinned
// commits, submodules), the built-in device's support files applied to the clones, and the
// profile's steps run with real sh, bash and python3 against stand-in project tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/output_file.hpp"
#include "platform/process.hpp"
#include "support/harness.hpp"
#include "support/source_repos.hpp"

namespace fs = std::filesystem;
using namespace brenvik::test;
using namespace std::chrono_literals;

namespace {

// Our own progress lines (git's own output is interleaved on the shared console).
std::vector<std::string> our_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("» ") || line.starts_with("✓ ") || line.starts_with("Xong") ||
            line.starts_with("Build xong") || line.starts_with("LƯU Ý") || line.starts_with("Mã máy") ||
            line.starts_with("IPSW"))
            lines.push_back(line);
    return lines;
}

}  // namespace

TEST(EngineSetupBuild, SetupClonesPinsPatchesThenBuildRunsEveryStep) {
    SourceFixture f;
    RunResult setup = f.run({"setup", "--device", "sheng"});
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    std::vector<std::string> want = {
        "» git clone " + f.url("Tolvex"),
        "✓ Tolvex ở commit " + f.tolvex_rev,
        "» git clone " + f.url("Tolvex-sheng"),
        "✓ Tolvex-sheng ở commit " + f.sheng_rev,
        "» git clone " + f.url("uefi-sheng"),
        "✓ đã áp bản vá patches/Tolvex.patch",
        "✓ đã áp bản vá patches/Tolvex-sheng.patch",
        "✓ đã áp bản vá patches/uefi-sheng.patch",
        "✓ đã áp bản vá patches/Tolvex-sheng__drivers__ShengUfs.patch",
        "✓ đã áp bản vá patches/Tolvex__drivers__Adreno740.patch",
        "✓ đã áp bản vá patches/Tolvex__drivers__RamBlock.patch",
        "✓ đã áp bản vá patches/Tolvex__kits__XnuPrelink.patch",
        "Xong. Tiếp theo: brenvik build --device sheng",
    };
    EXPECT_EQ(our_lines(setup.out), want) << setup.out;
    EXPECT_TRUE(fs::is_directory(f.dev / "ipsw"));
    // Pinned: the commit the profile names, not the later tip; submodules checked out.
    EXPECT_EQ(f.git(f.dev / "Tolvex", {"rev-parse", "HEAD"}), f.tolvex_rev + "\n");
    EXPECT_FALSE(fs::exists(f.dev / "Tolvex" / "later.txt"));
    EXPECT_FALSE(fs::exists(f.dev / "Tolvex-sheng" / "later.txt"));
    EXPECT_TRUE(fs::exists(f.dev / "uefi-sheng" / "README.md"));
    EXPECT_TRUE(fs::exists(f.dev / "Tolvex" / "kits" / "XnuPrelink" / "brenvik" / "sheng.toml"));
    EXPECT_TRUE(fs::exists(f.dev / "Tolvex-sheng" / "drivers" / "ShengUfs" / "brenvik" / "sheng.plist"));
    EXPECT_TRUE(fs::exists(f.dev / "brenvik" / "sheng.py"));

    // Again: everything is there, nothing is cloned or patched.
    RunResult again = f.run({"setup", "--device", "sheng"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "✓ " + (f.dev / "Tolvex").string() + " đã có, bỏ qua\n" + "✓ " +
                             (f.dev / "Tolvex-sheng").string() + " đã có, bỏ qua\n" + "✓ " +
                             (f.dev / "uefi-sheng").string() + " đã có, bỏ qua\n" +
                             "Xong. Tiếp theo: brenvik build --device sheng\n");

    RunResult build = f.run({"build", "--device", "sheng", "--first-install", "--root"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    const std::string seed = read_text(f.dev / "seed.txt");
    ASSERT_EQ(seed.size(), 8u);
    const std::string canonical_dev = fs::canonical(f.dev).string();
    want = {
        "Mã máy (platform seed) " + seed + " đã lưu ở " + (f.dev / "seed.txt").string() +
            ". Giữ file này: các lần build sau phải dùng cùng mã.",
        "» (Tolvex-sheng) python3 scripts/extract-files.py",
        "» (Tolvex-sheng/drivers/Ath12kWifi) python3 tools/fetch-sources.py",
        "» (Tolvex-sheng/drivers/QcomIris) python3 tools/fetch-sources.py",
        "» (Tolvex-sheng) sh -c bash scripts/package.sh --os 27 --uefi ../uefi-sheng \"$@\" && cd ../Tolvex && "
        "python3 ../brenvik/sheng.py bootimg sh --init-data",
        "✓ boot.img: header v4, kernel 5000 byte, ramdisk 3000 byte, tổng 16384 byte",
        "LƯU Ý: Giữ file Tolvex/out/sheng/<hệ điều hành>/<cấu hình>/runtime/data.dbr: các bản build sau của cùng "
        "lần cài phải dùng lại nó (tự động nếu không xoá thư mục out).",
        "» (Tolvex) sh -c python3 tolvex build userdata -D ../Tolvex-sheng --os 27 && python3 ../brenvik/sheng.py root",
        "Build xong. Cắm máy ở fastboot rồi chạy: brenvik install --device sheng",
    };
    std::vector<std::string> got = our_lines(build.out);
    // The root-image lines of the support script sit between the step line and the final line.
    std::erase_if(got, [](const std::string& l) { return l.starts_with("» img2simg") || l.starts_with("✓ userdata"); });
    EXPECT_EQ(got, want) << build.out;
    EXPECT_EQ(read_text(f.dev / "prepared.txt"), "extract-files\nfetch-sources Ath12kWifi\nfetch-sources QcomIris\n");

    const std::string record = read_text(f.dev / "package-record.txt");
    EXPECT_NE(record.find("os=27\nextra=--init-data\n"), std::string::npos) << record;
    EXPECT_NE(record.find("TOLVEX_UEFI=" + canonical_dev + "/uefi-sheng\n"), std::string::npos) << record;
    EXPECT_NE(record.find("TOLVEX_UNIQUE_CHIP_ID=" + seed + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("TOLVEX_IPSW=\n"), std::string::npos) << record;
    EXPECT_NE(record.find("PATH=/opt/homebrew/opt/bison/bin:"), std::string::npos) << record;

    // The layout of the real sources: the build folder named by the system and its version.
    const fs::path out = f.dev / "Tolvex" / "out" / "sheng" / "ipados-27.0.1" / "release";
    EXPECT_EQ(read_text(out / "boot" / "boot.img"), read_text(out / "boot" / "boot-sheng.img"));
    EXPECT_EQ(read_text(out / "userdata" / "userdata-root.sparse.img").substr(0, 4),
              std::string("\x3a\xff\x26\xed", 4));
    EXPECT_EQ(read_text(out / "version.txt"), "0.3\n");

    // A second build keeps the seed and says nothing about it; an IPSW in the ipsw folder is used.
    write_text(f.dev / "ipsw" / "iPadOS_27.0.1_24A446.ipsw", "ipsw");
    RunResult second = f.run({"build", "--device", "sheng"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out.find("Mã máy"), std::string::npos);
    EXPECT_EQ(second.out.find("LƯU Ý"), std::string::npos);
    const std::string ipsw = fs::canonical(f.dev / "ipsw" / "iPadOS_27.0.1_24A446.ipsw").string();
    EXPECT_NE(second.out.find("IPSW có sẵn: " + ipsw + "\n"), std::string::npos) << second.out;
    EXPECT_EQ(read_text(f.dev / "seed.txt"), seed);
    const std::string record2 = read_text(f.dev / "package-record.txt");
    EXPECT_NE(record2.find("extra=\n"), std::string::npos) << record2;
    EXPECT_NE(record2.find("TOLVEX_UNIQUE_CHIP_ID=" + seed + "\n"), std::string::npos) << record2;
    EXPECT_NE(record2.find("TOLVEX_IPSW=" + ipsw + "\n"), std::string::npos) << record2;
}

TEST(EngineSetupBuild, SetupFailures) {
    SourceFixture f;
    std::string text = f.profile_text();

    // A clone that fails stops at once: later repositories are not cloned.
    f.write_profile(replace_once(text, f.url("Tolvex"), f.url("nope")));
    RunResult clone = f.run({"setup", "--device", "sheng"});
    EXPECT_EQ(clone.exit_code, 1);
    EXPECT_TRUE(clone.err.ends_with("\nLỗi: Tải " + f.url("nope") + " thất bại\n")) << clone.err;
    EXPECT_FALSE(fs::exists(f.dev / "Tolvex-sheng"));
    EXPECT_TRUE(fs::is_directory(f.dev / "ipsw"));

    // A pinned commit the remote does not have: the fetch fails with its arguments.
    const std::string bogus = "0123456789012345678901234567890123456789";
    f.write_profile(replace_once(text, f.tolvex_rev, bogus));
    RunResult fetch = f.run({"setup", "--device", "sheng"});
    EXPECT_EQ(fetch.exit_code, 1);
    // git fetch ends as soon as it reads the remote's refusal; the remote's own "fatal: git
    // upload-pack: not our ref" on the shared console can come a moment later, after our line.
    std::string ours = fetch.err;
    if (const auto late = ours.rfind("fatal: git upload-pack:");
        late != std::string::npos && ours.find('\n', late) + 1 == ours.size())
        ours.erase(late);
    EXPECT_TRUE(ours.ends_with("\nLỗi: git fetch --depth 1 origin " + bogus + " thất bại\n")) << fetch.err;
    // A clone whose pinning failed is not left under its name, nor under the hidden one.
    EXPECT_FALSE(fs::exists(f.dev / "Tolvex"));
    EXPECT_FALSE(fs::exists(f.dev / ".Tolvex.clone"));

    // So the next run clones it again; a plain file in a repository's place counts as present.
    write_text(f.dev / "Tolvex-sheng", "not a folder");
    f.write_profile(text);
    RunResult present = f.run({"setup", "--device", "sheng"});
    ASSERT_EQ(present.exit_code, 0) << present.err;
    EXPECT_NE(present.out.find("✓ Tolvex ở commit " + f.tolvex_rev + "\n"), std::string::npos) << present.out;
    EXPECT_NE(present.out.find("✓ " + (f.dev / "Tolvex-sheng").string() + " đã có, bỏ qua\n"), std::string::npos);
    EXPECT_EQ(read_text(f.dev / "Tolvex-sheng"), "not a folder");

    RunResult unknown = f.run({"setup", "--device", "nope"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Lỗi: Chưa hỗ trợ máy 'nope'. Xem: brenvik devices\n");
}

// The server's words that git passes on ("remote: ...") reach the user as outside text. Here the
// server is a local one whose pack step writes terminal controls first (a hook that git takes
// from the user's own configuration only).
TEST(EngineSetupBuild, GitsRemoteLinesAreShownAsOutsideText) {
    SourceFixture f;
    const fs::path home = f.box.root() / "git-home", hook = home / "hook";
    write_text(hook, "#!/bin/sh\nprintf '\\033]0;pwned\\007\\033[2J\\033[8mhello\\n' >&2\nexec \"$@\"\n");
    fs::permissions(hook, fs::perms::owner_all);
    write_text(home / ".gitconfig", "[uploadpack]\n\tpackObjectsHook = " + hook.string() + "\n");
    f.options.env["HOME"] = home.string();
    RunResult r = f.run({"setup", "--device", "sheng"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(terminal_controls(r.out), "") << r.out;
    EXPECT_EQ(terminal_controls(r.err), "") << r.err;
    EXPECT_NE(r.err.find("remote: \uFFFD]0;pwned\uFFFD\uFFFD[2J\uFFFD[8mhello"), std::string::npos) << r.err;
}

namespace {

// Every path below `root` with its size and time, to show that a run changed nothing.
std::string listing(const fs::path& root) {
    std::string text;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        text += e.path().string();
        if (e.is_regular_file()) text += " " + std::to_string(e.file_size());
        text += " " + std::to_string(e.last_write_time().time_since_epoch().count()) + "\n";
    }
    return text;
}

}  // namespace

// A checkout under a repository's own name is the developer's once setup made it: setup again
// after a commit of theirs, in the repository or inside one of its submodules, skips it and keeps
// the commit.
TEST(EngineSetupBuild, SetupAgainKeepsTheDevelopersCommits) {
    SourceFixture f;
    ASSERT_EQ(f.run({"setup", "--device", "sheng"}).exit_code, 0);
    const fs::path tolvex = f.dev / "Tolvex";
    for (const fs::path& repo : {tolvex, tolvex / "drivers/Adreno740"}) {
        SCOPED_TRACE(repo.string());
        write_text(repo / "mine.txt", "the developer's work\n");
        for (std::vector<std::string> args : {std::vector<std::string>{"add", "mine.txt"},
                                              {"-c", "user.name=Dev", "-c", "user.email=dev@example.org", "commit",
                                               "-q", "-m", "mine"}}) {
            args.insert(args.begin(), {"-C", repo.string()});
            ASSERT_EQ(run_program("git", args, {}).exit_code, 0);
        }
        const std::string head = f.git(repo, {"rev-parse", "HEAD"});
        ASSERT_NE(head, f.tolvex_rev + "\n");

        RunResult r = f.run({"setup", "--device", "sheng"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("✓ " + tolvex.string() + " đã có, bỏ qua\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("» git"), std::string::npos) << r.out;
        EXPECT_EQ(f.git(repo, {"rev-parse", "HEAD"}), head);
        EXPECT_EQ(read_text(repo / "mine.txt"), "the developer's work\n");
    }
}

// A run stopped by force leaves its temporaries beside the files it was writing (the support
// files, seed.txt, version.txt); the next setup or build of that device removes them, and only
// them.
TEST(EngineSetupBuild, SetupAndBuildRemoveWhatAStoppedRunLeft) {
    Sandbox box;
    const fs::path engine = box.root() / "engine";
    const fs::path dev = engine / "sheng";
    box.write_user_profiles(R"toml(
[[device]]
id = "sheng"
name = "Sheng"
soc = "X1"
fastboot_products = ["sheng"]
root_partition = "root"
boot_image = "boot.img"
root_image = "root.img"
default_os = "27"
os = ["27"]
repos = []
seed_env = "BRENVIK_TEST_SEED"
build = { cwd = ".", cmd = ["true"] }
[[device.versions]]
version = "0.3"
date = "2026-12-04"
changes = []
)toml");
    const fs::path release = dev / "Tolvex/out/sheng/27";
    write_text(release / "package.manifest.json", "{}\n");
    const auto left_by_a_stopped_run = [&](const std::vector<fs::path>& files) {
        std::vector<fs::path> left;
        for (const auto& file : files) {
            left.push_back(brenvik::temporary_beside(file, ".tmp"));
            write_text(left.back(), "part of a file");
        }
        return left;
    };
    // A file that only looks like a temporary of ours: no run writes notes.txt.
    const fs::path not_ours = left_by_a_stopped_run({dev / "brenvik/notes.txt"}).front();
    const std::vector<fs::path> support = {dev / "brenvik/sheng.py", dev / "brenvik/patches/Tolvex.patch"};

    for (const char* command : {"setup", "build"}) {
        SCOPED_TRACE(command);
        std::vector<fs::path> files = support;
        if (command == std::string("build")) files.insert(files.end(), {dev / "seed.txt", release / "version.txt"});
        const auto left = left_by_a_stopped_run(files);
        RunResult r = box.run({command, "--device", "sheng", "--dir", engine.string()},
                              {.unset_env = {"BRENVIK_TEST_SEED"}});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const auto& file : left) EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_TRUE(fs::exists(not_ours));
    }
    EXPECT_EQ(read_text(release / "version.txt"), "0.3\n");
}

TEST(EngineSetupBuild, ASecondSetupOrBuildStopsAtOnceAndTouchesNothing) {
    SourceFixture f;
    // The first run's git waits until the test lets it go, then is the real one.
    const fs::path tools = f.box.root() / "slow-git";
    const std::string real_git = run_program("sh", {"-c", "command -v git"}, {}).out;
    write_text(tools / "git", "#!/bin/sh\ntouch \"" + (tools / "started").string() + "\"\nwhile [ ! -e \"" +
                                  (tools / "go").string() + "\" ]; do sleep 0.02; done\nexec " +
                                  real_git.substr(0, real_git.find('\n')) + " \"$@\"\n");
    fs::permissions(tools / "git", fs::perms::owner_all);
    RunOptions slow = f.options;
    slow.env["PATH"] = tools.string() + ":" + slow.env["PATH"];
    std::vector<RunResult> others;
    std::string before, after;
    slow.while_running = [&](brenvik::Child&) {
        const bool started = [&] {
            for (int i = 0; i < 6000 && !fs::exists(tools / "started"); ++i) std::this_thread::sleep_for(10ms);
            return fs::exists(tools / "started");
        }();
        EXPECT_TRUE(started);
        before = listing(f.engine);
        for (const char* command : {"setup", "build"}) others.push_back(f.run({command, "--device", "sheng"}));
        after = listing(f.engine);
        write_text(tools / "go", "");
    };
    RunResult first = f.box.run({"setup", "--device", "sheng", "--dir", f.engine.string()}, slow);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(others.size(), 2u);
    for (const auto& r : others) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Lỗi: " + f.dev.string() + " đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại\n");
    }
    EXPECT_EQ(after, before);
}

// Ctrl-C, SIGTERM and SIGKILL at seeded random moments of a setup, sent to its whole process
// group as a terminal or the window's stop button does. A run that said a repository was pinned
// left it pinned, nothing unfinished is ever taken for done, and a rerun finishes the checkouts.
class SetupSignals : public ::testing::TestWithParam<int> {};

TEST_P(SetupSignals, ARerunFinishesWhatAStoppedRunStarted) {
    const int signal = GetParam();
    SourceFixture f;
    // One pinned repository with submodules and one at its tip; no support files, so that a
    // trial is quick.
    f.write_profile("[[device]]\nid = \"tab\"\nname = \"Tab\"\nsoc = \"X1\"\nfastboot_products = [\"tab\"]\n"
                    "root_partition = \"r\"\nboot_image = \"boot.img\"\nroot_image = \"root.img\"\n"
                    "default_os = \"27\"\nos = [\"27\"]\nbuild = { cwd = \".\", cmd = [\"true\"] }\n"
                    "[[device.repos]]\nname = \"Tolvex\"\nurl = \"" + f.url("Tolvex") + "\"\nrev = \"" + f.tolvex_rev +
                    "\"\n[[device.repos]]\nname = \"uefi-sheng\"\nurl = \"" + f.url("uefi-sheng") + "\"\n");
    const fs::path dev = f.engine / "tab";
    const fs::path tolvex = dev / "Tolvex";
    std::mt19937 random(20261215u + static_cast<unsigned>(signal));
    // The moments are spread over the length of a whole run on this machine.
    auto timing_start = std::chrono::steady_clock::now();
    ASSERT_EQ(f.run({"setup", "--device", "tab"}).exit_code, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                              timing_start);
    std::uniform_int_distribution<long> moment(0, whole.count());
    // HEAD at the pinned commit, and every submodule checked out at its own (status mark " ").
    auto pinned = [&] {
        std::istringstream submodules(f.git(tolvex, {"submodule", "status", "--recursive"}));
        int checked_out = 0;
        for (std::string line; std::getline(submodules, line);)
            if (line.starts_with(' ')) ++checked_out;
        return f.git(tolvex, {"rev-parse", "HEAD"}) == f.tolvex_rev + "\n" && checked_out == 3;
    };
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(dev);
        RunOptions options = f.options;
        const auto delay = std::chrono::microseconds(moment(random));
        options.while_running = [&](brenvik::Child& run) {
            std::this_thread::sleep_for(delay);
            ::kill(-static_cast<pid_t>(run.pid()), signal);
        };
        RunResult r = f.box.run({"setup", "--device", "tab", "--dir", f.engine.string()}, options);
        if (r.out.find("✓ Tolvex ở commit") != std::string::npos) EXPECT_TRUE(pinned());
        // Whatever stands under a repository's own name is complete.
        if (fs::exists(tolvex)) EXPECT_TRUE(pinned());
        if (fs::exists(dev / "uefi-sheng")) EXPECT_TRUE(fs::exists(dev / "uefi-sheng" / "README.md"));

        RunResult again = f.run({"setup", "--device", "tab"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_TRUE(pinned());
        EXPECT_TRUE(fs::exists(dev / "uefi-sheng" / "README.md"));
        EXPECT_FALSE(fs::exists(dev / ".Tolvex.clone"));
        EXPECT_FALSE(fs::exists(dev / ".uefi-sheng.clone"));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SetupSignals, ::testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

namespace {

// A small profile of our own whose steps are plain sh, for the stop-at-first-failure rules.
const char* kShProfile = R"toml(
[[device]]
id = "shdev"
name = "Máy thử"
soc = "X1"
fastboot_products = ["shdev"]
root_partition = "root"
boot_image = "boot.img"
root_image = "root.img"
default_os = "a"
os = ["a", "macos-b"]
repos = []
first_install_args = []
first_install_note = "không bao giờ in"

[[device.prepare]]
cwd = "src"
cmd = ["sh", "-c", "echo prepare {os} >> ../trace.txt"]

[device.build]
cwd = "src"
cmd = ["sh", "-c", "echo build $# >> ../trace.txt; exit 7", "sh"]

[device.build_root]
cwd = "src"
cmd = ["sh", "-c", "echo root >> ../trace.txt"]
)toml";

}  // namespace

TEST(EngineSetupBuild, BuildStopsAtTheFirstFailingStep) {
    Sandbox box;
    box.write_user_profiles(kShProfile);
    const fs::path engine = box.root() / "engine";

    // Before setup the step folder is missing: nothing runs, nothing is printed for the step.
    RunResult missing = box.run({"build", "--device", "shdev", "--dir", engine.string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Lỗi: Chưa có " + (engine / "shdev" / "src").string() +
                               ". Chạy trước: brenvik setup --device ...\n");

    // setup with no repositories: the ipsw folder, no support files, the final line.
    RunResult setup = box.run({"setup", "--device", "shdev", "--dir", engine.string()});
    ASSERT_EQ(setup.exit_code, 0) << setup.err;
    EXPECT_EQ(setup.out, "Xong. Tiếp theo: brenvik build --device shdev\n");
    EXPECT_TRUE(fs::is_directory(engine / "shdev" / "ipsw"));
    EXPECT_FALSE(fs::exists(engine / "shdev" / "brenvik"));

    fs::create_directories(engine / "shdev" / "src");
    RunResult failed =
        box.run({"build", "--device", "shdev", "--os", "macos-b", "--first-install", "--root", "--dir", engine.string()});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "Lỗi: Lệnh thất bại (exit status: 7)\n");
    EXPECT_EQ(failed.out,
              "» (src) sh -c echo prepare macos-b >> ../trace.txt\n"
              "» (src) sh -c echo build $# >> ../trace.txt; exit 7 sh\n");
    // Empty first_install_args: no extra arguments; the root step never ran.
    EXPECT_EQ(read_text(engine / "shdev" / "trace.txt"), "prepare macos-b\nbuild 0\n");
    EXPECT_FALSE(fs::exists(engine / "shdev" / "seed.txt"));

    for (const char* os : {"A", "c"}) {
        RunResult wrong = box.run({"build", "--device", "shdev", "--os", os, "--dir", engine.string()});
        EXPECT_EQ(wrong.exit_code, 1);
        EXPECT_EQ(wrong.err, "Lỗi: Máy thử chỉ hỗ trợ --os a, macos-b\n");
    }

    RunResult no_ipsw_env =
        box.run({"build", "--device", "shdev", "--ipsw", (engine / "shdev" / "trace.txt").string(), "--dir", engine.string()});
    EXPECT_EQ(no_ipsw_env.exit_code, 1);
    EXPECT_EQ(no_ipsw_env.err, "Lỗi: shdev không nhận IPSW có sẵn\n");
    EXPECT_EQ(no_ipsw_env.out, "");
}

TEST(EngineSetupBuild, RootWithoutARootStep) {
    Sandbox box;
    std::string text = kShProfile;
    text = replace_once(text, "exit 7", "exit 0");
    text = text.substr(0, text.find("[device.build_root]"));
    box.write_user_profiles(text);
    const fs::path engine = box.root() / "engine";
    fs::create_directories(engine / "shdev" / "src");
    RunResult r = box.run({"build", "--device", "shdev", "--root", "--dir", engine.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Lỗi: shdev không có bước build ảnh root\n");
    EXPECT_EQ(read_text(engine / "shdev" / "trace.txt"), "prepare a\nbuild 0\n");
}

// A step is the user's own toolchain and shares the console as if typed there: what it prints
// reaches our output and error unchanged (colour and terminal controls included), what the user
// types reaches it, and the program's error comes after all of the step's output.
TEST(EngineSetupBuild, AStepSharesTheConsoleAsIfTypedThere) {
    Sandbox box;
    std::string text = kShProfile;
    text = replace_once(text, R"(cmd = ["sh", "-c", "echo prepare {os} >> ../trace.txt"])",
                        R"(cmd = ["sh", "-c", 'printf "\033[01;31m\033[Kerror:\033[m\033[K one\r\n\302\233two"; )"
                        R"(printf "\033[8m\n" >&2; read a; echo " got $a"'])");
    box.write_user_profiles(text);
    const fs::path engine = box.root() / "engine";
    fs::create_directories(engine / "shdev" / "src");
    RunOptions o;
    o.stdin_text = "yes\n";
    RunResult r = box.run({"build", "--device", "shdev", "--dir", engine.string()}, o);
    EXPECT_EQ(r.exit_code, 1);
    const std::string step_output = "\033[01;31m\033[Kerror:\033[m\033[K one\r\n\302\233two got yes\n";
    EXPECT_TRUE(r.out.find("\n" + step_output + "» (src) sh -c echo build") != std::string::npos) << r.out;
    EXPECT_EQ(r.err, "\033[8m\nLỗi: Lệnh thất bại (exit status: 7)\n");
}

// Where our standard output and error lead to one place ("2>&1"), a step's two streams reach it in
// the order the step wrote them, and the program's error still comes last.
TEST(EngineSetupBuild, StepOutputKeepsItsOrderThroughOnePlace) {
    Sandbox box;
    std::string text = kShProfile;
    const std::string spew = R"(i=0; while [ $i -lt 300 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done)";
    text = replace_once(text, "echo prepare {os} >> ../trace.txt", spew);
    box.write_user_profiles(text);
    const fs::path engine = box.root() / "engine";
    fs::create_directories(engine / "shdev" / "src");
    RunResult r = run_program("/bin/sh", {"-c", R"("$0" "$@" 2>&1)", box.exe().string(), "build", "--device", "shdev",
                                          "--dir", engine.string()},
                              RunOptions{.cwd = box.work()});
    EXPECT_EQ(r.exit_code, 1);
    std::string expected = "» (src) sh -c " + spew + "\n";
    for (int i = 0; i < 300; ++i) expected += fmt::format("out{}\nerr{}\n", i, i);
    expected += "» (src) sh -c echo build $# >> ../trace.txt; exit 7 sh\nLỗi: Lệnh thất bại (exit status: 7)\n";
    EXPECT_EQ(r.out, expected);
}
