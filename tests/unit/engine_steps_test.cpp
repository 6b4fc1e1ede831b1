// The step runner and the build environment, with real sh steps in temporary folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "engine/build.hpp"
#include "engine/steps.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

#include "support/device_record.hpp"
#include "support/harness.hpp"
#include "support/skip_on_windows.hpp"

namespace fs = std::filesystem;
using namespace brenvik;
using namespace brenvik::test;

namespace {

// Sets (or unsets) a variable for one test and puts the old value back.
struct EnvGuard {
    std::string name;
    // The value before the test; it is empty when the variable was unset, so the destructor unsets
    // it again.
    std::optional<std::string> old;
    // The old value is read before any change, so a guard that unsets the variable can still
    // restore it.
    EnvGuard(std::string n, std::optional<std::string> value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvGuard() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// The trailing "sh" becomes $0, so extra arguments given to run_step arrive as $1, $2.
Step sh_step(std::string cwd, std::string script) { return Step{std::move(cwd), {"sh", "-c", std::move(script), "sh"}}; }

}  // namespace

// Each occurrence is replaced once, left to right, without rescanning the inserted text. "{os}" →
// "{os}{os}" ends after one pass, and an empty pattern leaves the text as it was.
TEST(ReplaceAll, EveryOccurrence) {
    EXPECT_EQ(replace_all("{os}-{os}/{o}", "{os}", "27"), "27-27/{o}");
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");
    EXPECT_EQ(replace_all("{os}", "{os}", "{os}{os}"), "{os}{os}");
}

// run_step runs in engine/device/cwd and replaces "{os}" in the command and in the extra
// arguments. It prints the words after "» (cwd)" and applies env entries in order.
TEST(RunStep, RunsInItsFolderWithOsReplacedEnvAppliedAndExtraArguments) {
    SKIP_ON_WINDOWS("the steps are /bin/sh scripts");
    TempDir s;
    fs::create_directories(s.path() / "dev" / "Repo");
    Step step = sh_step("Repo", R"sh(printf '%s|%s|%s|%s' "$(pwd)" "$V" "$1" "$2" > out-{os}.txt)sh");
    StepEnv env = {{"V", "first"}, {"W", "w"}, {"V", "second"}};  // the later V wins
    testing::internal::CaptureStdout();
    auto r = run_step(s.path(), "dev", step, "27", {"a{os}", "b"}, env);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    // The printed line is the words joined by spaces, unquoted, after substitution.
    EXPECT_EQ(out, "» (Repo) sh -c printf '%s|%s|%s|%s' \"$(pwd)\" \"$V\" \"$1\" \"$2\" > out-27.txt sh a27 b\n");
    // $(pwd) shows the step ran in dev/Repo, and "a27" shows the extra arguments were substituted
    // too.
    EXPECT_EQ(read_text(s.path() / "dev" / "Repo" / "out-27.txt"), (s.path() / "dev" / "Repo").string() + "|second|a27|b");
}

TEST(RunStep, FailuresStopWithTheirTexts) {
    SKIP_ON_WINDOWS("the steps are /bin/sh scripts; Unix exit statuses and error wording");
    TempDir s;
    fs::create_directories(s.path() / "dev" / "Repo");

    testing::internal::CaptureStdout();
    auto missing = run_step(s.path(), "dev", sh_step("Gone", "true"), "27", {}, {});
    // A missing step folder is caught before anything is printed or run.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing printed for a missing folder
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Chưa có " + (s.path() / "dev" / "Gone").string() +
                                   ". Chạy trước: brenvik setup --device ...");

    testing::internal::CaptureStdout();
    auto failed = run_step(s.path(), "dev", sh_step("Repo", "exit 3"), "27", {}, {});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Lệnh thất bại (exit status: 3)");

    testing::internal::CaptureStdout();
    // kill -9 $$ kills the shell itself, so the status is a signal rather than an exit code.
    auto killed = run_step(s.path(), "dev", sh_step("Repo", "kill -9 $$"), "27", {}, {});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error(), "Lệnh thất bại (signal: 9 (SIGKILL))");

    testing::internal::CaptureStdout();
    auto unstartable = run_step(s.path(), "dev", Step{"Repo", {"no-such-program-brenvik"}}, "27", {}, {});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error(), "Không chạy được no-such-program-brenvik: No such file or directory");

    testing::internal::CaptureStdout();
    auto empty = run_step(s.path(), "dev", Step{"Repo", {}}, "27", {}, {});
    // A step with no command words still prints its header before it fails.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "» (Repo) \n");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Bước (Repo) không có lệnh nào để chạy");
}

namespace {

// The entries are listed in reverse name order, with {engine} and {PATH} placeholders to expand.
Device env_profile() {
    Device d = device_record("dev", {.name = "Test"});
    d.env = {{"Z_LAST", "{engine}/uefi"}, {"A_FIRST", "/opt/bin:{PATH}"}};
    return d;
}

// Only engine and options are set; every other field keeps its default.
CliContext context(const fs::path& engine, OptionMap options = {}) {
    CliContext c;
    c.engine = engine;
    c.options = std::move(options);
    return c;
}

}  // namespace

TEST(PrepareBuildEnv, EnvTableInNameOrderWithPlaceholders) {
    SKIP_ON_WINDOWS("a symbolic link in the fixture");
    TempDir s;
    fs::create_directories(s.path() / "link-target" / "dev");
    // The engine is a symbolic link, and {engine} resolves to the target's device folder.
    fs::create_directory_symlink(s.path() / "link-target", s.path() / "engine");
    Device d = env_profile();
    {
        EnvGuard path("PATH", "/usr/bin:/bin");
        auto env = prepare_build_env(context(s.path() / "engine"), d, "27");
        ASSERT_TRUE(env) << env.error();
        StepEnv want = {{"A_FIRST", "/opt/bin:/usr/bin:/bin"},
                        {"Z_LAST", (s.path() / "link-target" / "dev").string() + "/uefi"}};
        // The table comes out sorted by name even though the profile lists Z_LAST first.
        EXPECT_EQ(*env, want);
    }
    {
        // No PATH: only the folder and the colon; a device folder that does not exist yet is used
        // as joined.
        fs::remove(s.path() / "engine");
        // With PATH unset, {PATH} expands to nothing and the engine link is gone.
        EnvGuard path("PATH", std::nullopt);
        auto env = prepare_build_env(context(s.path() / "engine"), d, "27");
        ASSERT_TRUE(env) << env.error();
        StepEnv want = {{"A_FIRST", "/opt/bin:"}, {"Z_LAST", (s.path() / "engine" / "dev").string() + "/uefi"}};
        EXPECT_EQ(*env, want);
    }
}

// An existing seed.txt wins over SEED_VAR, is never rewritten, and prints nothing.
TEST(PrepareBuildEnv, SeedFileIsReadFirstAndNeverOverwritten) {
    struct Case {
        std::string file;
        std::string seed;
    };
    // Whatever the file holds is used trimmed and unchecked.
    const Case cases[] = {{"zz\n", "zz"}, {" \t0badc0de\r\n", "0badc0de"}, {"\n", ""}};
    for (const auto& c : cases) {
        TempDir s;
        Device d = device_record("dev");
        d.seed_env = "SEED_VAR";
        const fs::path seed = s.path() / "dev" / "seed.txt";
        write_text(seed, c.file);
        EnvGuard var("SEED_VAR", "ABCDEF12");
        testing::internal::CaptureStdout();
        auto env = prepare_build_env(context(s.path()), d, "27");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(env) << env.error();
        EXPECT_EQ(*env, (StepEnv{{"SEED_VAR", c.seed}}));
        EXPECT_EQ(read_text(seed), c.file);
    }
}

TEST(PrepareBuildEnv, SeedFileThatIsNotTextIsRefusedAndKept) {
    // A seed the user saved must never be replaced by a new one, nor passed on as text.
    for (const std::string bytes : {"\xe2\x80", "\xff\xfe\x01\n"}) {
        TempDir s;
        Device d = device_record("dev");
        d.seed_env = "SEED_VAR";
        const fs::path seed = s.path() / "dev" / "seed.txt";
        write_text(seed, bytes);
        auto env = prepare_build_env(context(s.path()), d, "27");
        ASSERT_FALSE(env) << bytes;
        // The reader's message follows the path, and the file keeps its exact bytes.
        EXPECT_EQ(env.error(), "Không đọc được " + seed.string() + ": stream did not contain valid UTF-8");
        EXPECT_EQ(read_text(seed), bytes);
    }
}

// With no seed file, only the eight-character hex value "ABCDEF12" is adopted. Ten digits, three
// letters, a non-hex "G" or no variable at all lead to a drawn seed, and either way the seed is
// saved and announced.
TEST(PrepareBuildEnv, NewSeedFromTheEnvironmentOrDrawnAndAnnounced) {
    struct Case {
        std::optional<std::string> var;
        bool adopted;
    };
    const Case cases[] = {{"ABCDEF12", true}, {"0123456789", false}, {"abc", false}, {"ABCDEFG1", false},
                          {std::nullopt, false}};
    for (const auto& c : cases) {
        TempDir s;
        Device d = device_record("dev");
        d.seed_env = "SEED_VAR";
        EnvGuard var("SEED_VAR", c.var);
        testing::internal::CaptureStdout();
        auto env = prepare_build_env(context(s.path()), d, "27");
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(env) << env.error();
        const fs::path file = s.path() / "dev" / "seed.txt";
        std::string seed = read_text(file);
        if (c.adopted) {
            EXPECT_EQ(seed, *c.var);
        } else {
            // A drawn seed is eight characters from 0-9a-f.
            ASSERT_EQ(seed.size(), 8u) << seed;
            EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos) << seed;
        }
        EXPECT_EQ(*env, (StepEnv{{"SEED_VAR", seed}}));
        // The announcement is the same for adopted and drawn seeds: the seed and the file's path.
        EXPECT_EQ(out, "Mã máy (platform seed) " + seed + " đã lưu ở " + file.string() +
                           ". Giữ file này: các lần build sau phải dùng cùng mã.\n");
    }
}

// Without seed_env the environment is empty and the device folder is not even created.
TEST(PrepareBuildEnv, NoSeedVariableNoSeedFile) {
    TempDir s;
    Device d = device_record("dev");
    auto env = prepare_build_env(context(s.path()), d, "27");
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->empty());
    EXPECT_FALSE(fs::exists(s.path() / "dev"));
}

TEST(PrepareBuildEnv, SeedFileThatCannotBeWritten) {
    SKIP_ON_WINDOWS("the Unix error wording");
    TempDir s;
    Device d = device_record("dev");
    d.seed_env = "SEED_VAR";
    // create_directories makes seed.txt a folder, so writing the seed fails with its path and the
    // system message.
    fs::create_directories(s.path() / "dev" / "seed.txt" / "x");  // a folder where the file should be
    auto env = prepare_build_env(context(s.path()), d, "27");
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error(), "Không ghi được " + (s.path() / "dev" / "seed.txt").string() + ": Is a directory");
}

// --ipsw wins over the table. A table file is looked up under dev/ipsw and announced, while a
// listed but missing file, or an os with no entry, gives no variable and prints nothing.
TEST(PrepareBuildEnv, IpswFromOptionOrProfileFolder) {
    TempDir s;
    Device d = device_record("dev");
    d.ipsw_env = "IPSW_VAR";
    d.ipsw = {{"27", "os27.ipsw"}, {"26", "missing.ipsw"}};
    write_text(s.path() / "dev" / "ipsw" / "os27.ipsw", "x");
    write_text(s.path() / "given.ipsw", "y");

    testing::internal::CaptureStdout();
    auto from_table = prepare_build_env(context(s.path()), d, "27");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "IPSW có sẵn: " + (s.path() / "dev" / "ipsw" / "os27.ipsw").string() + "\n");
    ASSERT_TRUE(from_table);
    EXPECT_EQ(*from_table, (StepEnv{{"IPSW_VAR", (s.path() / "dev" / "ipsw" / "os27.ipsw").string()}}));

    // A listed file that is not there, or no entry at all: silently no IPSW.
    for (const char* os : {"26", "17"}) {
        testing::internal::CaptureStdout();
        auto none = prepare_build_env(context(s.path()), d, os);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }

    testing::internal::CaptureStdout();
    auto given = prepare_build_env(context(s.path(), {{"--ipsw", (s.path() / "given.ipsw").string()}}), d, "27");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, (StepEnv{{"IPSW_VAR", (s.path() / "given.ipsw").string()}}));

    // --ipsw must name a file; a folder gives the not-found text.
    auto not_file = prepare_build_env(context(s.path(), {{"--ipsw", (s.path() / "dev").string()}}), d, "27");
    ASSERT_FALSE(not_file);
    EXPECT_EQ(not_file.error(), "Không thấy file " + (s.path() / "dev").string());

    // Without ipsw_env, --ipsw is refused even when the file exists.
    d.ipsw_env.reset();
    auto refused = prepare_build_env(context(s.path(), {{"--ipsw", (s.path() / "given.ipsw").string()}}), d, "27");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "dev không nhận IPSW có sẵn");
}

// The first entry of versions, "0.3", is written to version.txt beside the newest
// package.manifest.json within the walk under engine/device/Tolvex/out/device.
TEST(StampVersionTxt, NewestManifestGetsTheNewestVersion) {
    TempDir s;
    Device d = device_record("dev");
    d.versions = {Version{"0.3", "2026-12-04", {}}, Version{"0.2", "2026-12-03", {}}};
    const fs::path out = s.path() / "dev" / "Tolvex" / "out" / "dev";

    stamp_version_txt(s.path(), d);  // no build output at all: nothing happens
    EXPECT_FALSE(fs::exists(out));

    write_text(out / "27" / "release" / "package.manifest.json", "{}");
    write_text(out / "26" / "release" / "package.manifest.json", "{}");
    write_text(out / "a" / "b" / "c" / "d" / "e" / "package.manifest.json", "{}");  // five levels down: beyond the walk
    auto now = fs::file_time_type::clock::now();
    // The "26" manifest is newer than "27", so the choice follows time, not the folder name.
    fs::last_write_time(out / "27" / "release" / "package.manifest.json", now - std::chrono::hours(1));
    fs::last_write_time(out / "26" / "release" / "package.manifest.json", now);
    // The deepest manifest is the newest of all, yet it is ignored because it lies beyond the
    // walk.
    fs::last_write_time(out / "a" / "b" / "c" / "d" / "e" / "package.manifest.json", now + std::chrono::hours(1));

    stamp_version_txt(s.path(), d);
    EXPECT_EQ(read_text(out / "26" / "release" / "version.txt"), "0.3\n");
    EXPECT_FALSE(fs::exists(out / "27" / "release" / "version.txt"));
    EXPECT_FALSE(fs::exists(out / "a" / "b" / "c" / "d" / "e" / "version.txt"));

    fs::remove(out / "26" / "release" / "version.txt");
    // With no versions, nothing is written even though a manifest exists.
    d.versions.clear();
    stamp_version_txt(s.path(), d);
    EXPECT_FALSE(fs::exists(out / "26" / "release" / "version.txt"));
}
