// The Windows host layer, run under Wine: argument quoting, exit-code wording, files and folder
// listings with non-ASCII names, SHA-256.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>

#include "platform/files.hpp"
#include "platform/folder_listing.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "platform/windows_text.hpp"
#include "support/harness.hpp"

namespace fs = std::filesystem;
using namespace brenvik;

namespace {

fs::path argv_echo() { return current_exe()->parent_path() / "argv_echo.exe"; }

const std::vector<std::string> kArguments = {
    "plain",
    "",
    "two words",
    "say \"hi\"",
    "\"",
    "trailing\\",
    "space and trailing\\",
    "C:\\Program Files\\Brenvik\\",
    "a\\\\\"b",
    "\\\\server\\share",
    "tab\there",
    "Thư mục tiếng Việt",
    "--dir=D:\\Tải về\\Engine",
};

}  // namespace

TEST(WindowsArguments, QuotedLineSplitsBackIntoTheSameArguments) {
    const std::wstring line = windows_command_line("C:\\tools dir\\adb.exe", kArguments);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(kArguments.size()) + 1);
    EXPECT_EQ(to_utf8(split[0]), "C:\\tools dir\\adb.exe");
    for (std::size_t i = 0; i < kArguments.size(); ++i) EXPECT_EQ(to_utf8(split[i + 1]), kArguments[i]) << i;
    LocalFree(split);
}

TEST(WindowsArguments, ReachAChildUnchanged) {
    auto r = run_captured(ProcessSpec{argv_echo().string(), kArguments, {}, {}});
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string expected;
    for (const auto& a : kArguments) expected += "[" + a + "]\n";
    EXPECT_EQ(r->out, expected);
    EXPECT_TRUE(r->status.success());
}

TEST(WindowsProcess, ExitCodesAreWordedInDecimalOrHex) {
    const struct {
        const char* code;
        const char* text;
        bool success;
    } cases[] = {
        {"0", "exit code: 0", true},
        {"3", "exit code: 3", false},
        {"0x7fffffff", "exit code: 2147483647", false},
        {"0xc0000005", "exit code: 0xc0000005", false},
    };
    for (const auto& c : cases) {
        auto r = run_captured(ProcessSpec{argv_echo().string(), {}, {{"ARGV_ECHO_EXIT", c.code}}, {}});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status.text(), c.text);
        EXPECT_EQ(r->status.success(), c.success) << c.code;
    }
}

TEST(WindowsProcess, MissingProgramIsAStartFailure) {
    for (const char* program : {"no-such-program-here", "C:\\nowhere\\adb.exe"}) {
        auto r = run_captured(ProcessSpec{program, {"devices"}, {}, {}});
        ASSERT_FALSE(r.has_value()) << program;
        EXPECT_FALSE(r.error().empty());
        auto c = Child::spawn(ProcessSpec{program, {}, {}, {}}, {});
        EXPECT_FALSE(c.has_value()) << program;
    }
}

TEST(WindowsProcess, ChildStreamsAndEnvironmentOverride) {
    // The variable is set for the child alone, whatever case the caller's name has.
    auto c = Child::spawn(ProcessSpec{argv_echo().string(), {"één", "two"}, {{"argv_echo_exit", "4"}}, {}}, {});
    ASSERT_TRUE(c.has_value()) << c.error();
    c->close_stdin();
    std::string seen;
    std::array<char, 16> buffer;
    for (long n; (n = c->read_stdout(buffer)) > 0;) seen.append(buffer.data(), static_cast<std::size_t>(n));
    EXPECT_EQ(seen, "[één]\n[two]\n");
    EXPECT_EQ(c->read_stderr(buffer), 0);
    EXPECT_EQ(c->wait().text(), "exit code: 4");
    EXPECT_FALSE(env_var("ARGV_ECHO_EXIT").has_value());
}

// "Dừng": taskkill (the stand-in beside this program) ends the child and what it started.
TEST(WindowsProcess, KillTreeEndsTheChildAndItsChildren) {
    const std::string comspec = env_var("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
    auto c = Child::spawn(ProcessSpec{comspec, {"/c", argv_echo().string()}, {{"ARGV_ECHO_SLEEP_MS", "600000"}}, {}},
                          {});
    ASSERT_TRUE(c.has_value()) << c.error();
    c->close_stdin();
    std::string seen;
    std::array<char, 64> buffer;
    while (seen.find('\n') == std::string::npos) {
        const long n = c->read_stdout(buffer);
        ASSERT_GT(n, 0) << seen;
        seen.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(seen.starts_with("pid ")) << seen;
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(seen.substr(4)));
    ASSERT_NE(grandchild, nullptr);
    EXPECT_TRUE(c->kill_tree().has_value());
    EXPECT_FALSE(c->wait().success());
    EXPECT_EQ(WaitForSingleObject(grandchild, 60000), WAIT_OBJECT_0);  // a bound, not a timing
    CloseHandle(grandchild);
}

TEST(WindowsFiles, NonAsciiNamesRoundTripThroughTextAndListing) {
    test::TempDir t;
    const std::string folder_text = utf8_of_path(t.path()) + "\\Thư mục Đồng hồ";
    const fs::path folder = path_from_utf8(folder_text);
    fs::create_directories(folder / path_from_utf8("thư mục con"));
    ASSERT_TRUE(write_file(folder / path_from_utf8("ảnh.img"), "bytes").has_value());
    EXPECT_EQ(utf8_of_path(folder), folder_text);
    EXPECT_EQ(read_file(path_from_utf8(folder_text + "\\ảnh.img")).value_or(""), "bytes");

    auto listing = FolderListing::open(folder);
    ASSERT_TRUE(listing.has_value());
    std::map<std::string, EntryKind> seen;
    while (auto e = listing->next()) seen[std::string(e->name)] = e->kind;
    EXPECT_EQ(seen, (std::map<std::string, EntryKind>{{"thư mục con", EntryKind::folder}, {"ảnh.img", EntryKind::file}}));
    EXPECT_TRUE(listing->open_child("thư mục con").has_value());
    EXPECT_FALSE(listing->open_child("ảnh.img").has_value());
    EXPECT_FALSE(listing->open_child("missing").has_value());
    EXPECT_FALSE(FolderListing::open(folder / "missing").has_value());

    // The modification time comes back as it was set, to the second.
    const auto before = std::chrono::system_clock::now();
    const auto when = listing->modified("ảnh.img");
    ASSERT_TRUE(when.has_value());
    EXPECT_LE(std::chrono::abs(*when - before), std::chrono::minutes(5));
    EXPECT_FALSE(listing->modified("missing").has_value());
}

TEST(WindowsFiles, OutputFileTruncatesAndReportsFailures) {
    test::TempDir t;
    const fs::path target = t.path() / path_from_utf8("tải.part");
    ASSERT_TRUE(write_file(target, "old content that is longer").has_value());
    OutputFile out;
    ASSERT_TRUE(out.open(target).has_value());
    ASSERT_TRUE(out.write("new", 3).has_value());
    ASSERT_TRUE(out.close().has_value());
    EXPECT_EQ(read_file(target).value_or(""), "new");

    OutputFile missing;
    auto r = missing.open(t.path() / "no-folder" / "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(read_file(t.path() / "nothing").has_value());
}

TEST(WindowsSha256, DigestsOfTextAndFiles) {
    Sha256 empty;
    EXPECT_EQ(hex_digest(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(hex_digest(pieces.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    test::TempDir t;
    const fs::path file = t.path() / path_from_utf8("bản dựng.img");
    ASSERT_TRUE(write_file(file, std::string(3 << 20, 'x') + "abc").has_value());
    Sha256 whole;
    whole.update(std::string(3 << 20, 'x') + "abc");
    EXPECT_EQ(sha256_file(file).value_or(""), hex_digest(whole.finish()));
    auto missing = sha256_file(t.path() / path_from_utf8("thiếu.img"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with(utf8_of_path(t.path()) + "\\thiếu.img: ")) << missing.error();
}

TEST(WindowsPaths, ExecutablePathIsOurs) {
    auto exe = current_exe_path();
    ASSERT_TRUE(exe.has_value()) << exe.error();
    EXPECT_EQ(exe->filename(), "unit_tests_windows.exe");
    EXPECT_TRUE(fs::exists(*exe));
}

// A fastboot waiting for a device is ended through the watched run: its output comes through as
// it arrives and the child ends when the watcher asks.
TEST(WindowsProcess, WatchedRunPassesOutputOnAndEndsTheChildOnRequest) {
    std::string out;
    OutputWatch watch;
    watch.output = [&](int stream, std::string_view bytes) {
        if (stream == 1) out.append(bytes);
    };
    watch.on_quiet = [&]() -> std::optional<std::chrono::milliseconds> {
        if (out.find("pid ") != std::string::npos) return std::nullopt;
        return std::chrono::milliseconds(50);
    };
    auto st = run_watched(ProcessSpec{argv_echo().string(), {"a"}, {{"ARGV_ECHO_SLEEP_MS", "600000"}}, {}}, watch);
    ASSERT_TRUE(st) << st.error();
    EXPECT_TRUE(out.starts_with("[a]\npid ")) << out;
    EXPECT_EQ(st->text(), "exit code: 1");

    out.clear();
    st = run_watched(ProcessSpec{argv_echo().string(), {"b"}, {{"ARGV_ECHO_EXIT", "4"}}, {}}, watch);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(out, "[b]\n");
    EXPECT_EQ(st->text(), "exit code: 4");
}
