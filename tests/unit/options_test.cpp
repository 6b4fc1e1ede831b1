// Option grammar, engine-folder location and the profile merge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/options.hpp"
#include "support/device_record.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {

// Lets each case pass a braced list as a vector.
std::expected<CommandLine, std::string> parse(std::vector<std::string> args) { return parse_command_line(args); }

}  // namespace

TEST(Options, Grammar) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> word;
        OptionMap options;
    } cases[] = {
        {{}, std::nullopt, {}},
        {{"gui"}, "gui", {}},
        {{"install", "-h"}, "help", {}},
        {{"-V", "-h"}, "help", {}},
        {{"-h", "-V"}, "version", {}},
        {{"--help"}, "help", {}},
        {{"pull", "--os", "--root"}, "pull", {{"--os", "--root"}}},
        {{"--os", "1", "build", "--os", "2"}, "build", {{"--os", "2"}}},
        {{"install", "--skip-root", "--from", ""}, "install", {{"--skip-root", ""}, {"--from", ""}}},
        {{""}, "", {}},
        {{"--first-install", "--root", "--dir", "-x"}, std::nullopt, {{"--first-install", ""}, {"--root", ""}, {"--dir", "-x"}}},
    };
    // Rules shown by the cases: the first plain word is the command word, and -h, --help or -V
    // replace it, with the last of these winning. A value option takes the next argument even when
    // it starts with a dash. A repeated option keeps its last value. Flags store an empty value.
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->word, c.word);
        EXPECT_EQ(r->options, c.options);
    }
}

TEST(Options, GrammarErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-h", "install"}, "Thừa tham số install"},
        {{"install", ""}, "Thừa tham số "},
        {{"build", "--os"}, "--os cần một giá trị"},
        {{"-"}, "Không hiểu tuỳ chọn -"},
        {{"-x"}, "Không hiểu tuỳ chọn -x"},
        {{"--OS", "27"}, "Không hiểu tuỳ chọn --OS"},
        {{"a", "b", "--bogus"}, "Thừa tham số b"},
    };
    // Errors are reported left to right: "a b --bogus" stops at the extra word b before it reaches
    // --bogus. Option names are case-sensitive.
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// Each test runs in a fresh working folder, because locate_engine_dir looks for a relative
// "Engine" folder there. TearDown restores the old working folder.
class EngineDir : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::create_directories(root_ / "cwd");
        fs::current_path(root_ / "cwd");
    }
    void TearDown() override { fs::current_path(old_); }
    test::TempDir dir_;
    const fs::path root_ = dir_.path();
    fs::path old_;
};

TEST_F(EngineDir, Rules) {
    const fs::path exe = root_ / "bin" / "brenvik";
    // --dir is returned as given, not made absolute.
    EXPECT_EQ(locate_engine_dir({{"--dir", "x/y"}}, exe), fs::path("x/y"));
    EXPECT_EQ(locate_engine_dir({}, exe), root_ / "bin" / "Engine");
    // With no folder part in the executable path, the result is the relative "Engine".
    EXPECT_EQ(locate_engine_dir({}, fs::path()), fs::path("Engine"));
    EXPECT_EQ(locate_engine_dir({}, fs::path("brenvik")), fs::path("Engine"));

    const fs::path bundled = root_ / "apps" / "Brenvik.app" / "Contents" / "MacOS" / "brenvik";
    EXPECT_EQ(locate_engine_dir({}, bundled), root_ / "apps" / "Engine");
    // A folder whose name merely ends in .app, holding the executable directly, gets no special
    // treatment.
    EXPECT_EQ(locate_engine_dir({}, root_ / "x" / ".app" / "brenvik"), root_ / "x" / ".app" / "Engine");
    EXPECT_EQ(locate_engine_dir({}, root_ / "x" / "B.APP" / "brenvik"), root_ / "x" / "B.APP" / "Engine");

    // A plain file named Engine in the working folder is ignored.
    std::ofstream("Engine") << "a file does not count";
    EXPECT_EQ(locate_engine_dir({}, exe), root_ / "bin" / "Engine");
    fs::remove("Engine");
    fs::create_directory("Engine");
    // A folder named Engine in the working folder wins over the bundle rule, while --dir still
    // wins over both.
    EXPECT_EQ(locate_engine_dir({}, bundled), fs::path("Engine"));
    EXPECT_EQ(locate_engine_dir({{"--dir", "z"}}, bundled), fs::path("z"));
}

TEST(Options, MergeReplacesByIdAndAppends) {
    auto dev = [](std::string id, std::string name) {
        return test::device_record(std::move(id), {.name = std::move(name)});
    };
    std::vector<Device> list{dev("sheng", "builtin"), dev("other", "o")};
    // Each incoming profile removes any profile with the same id and is then appended. Trace:
    // [sheng, other] becomes [sheng, other, new1], then [other, new1, sheng-user], then [other,
    // sheng-user, new2].
    merge_profiles(list, {dev("new", "1"), dev("sheng", "user"), dev("new", "2")});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "other");
    EXPECT_EQ(list[1].name, "user");
    EXPECT_EQ(list[2].name, "2");
}
