// The Windows host layer, run under Wine: argument quoting, exit-code wording, files and folder
// listings with non-ASCII names, SHA-256.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "platform/files.hpp"
#include "platform/folder_listing.hpp"
#include "platform/long_path_win.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "platform/threads.hpp"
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

namespace {

// Starts a child that starts a grandchild which waits for ten minutes; gives the child and the
// grandchild's handle.
std::pair<Child, HANDLE> start_tree() {
    const std::string comspec = env_var("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
    auto c = Child::spawn(ProcessSpec{comspec, {"/c", argv_echo().string()}, {{"ARGV_ECHO_SLEEP_MS", "600000"}}, {}},
                          {});
    EXPECT_TRUE(c.has_value()) << c.error();
    c->close_stdin();
    std::string seen;
    std::array<char, 64> buffer;
    while (seen.find('\n') == std::string::npos) {
        const long n = c->read_stdout(buffer);
        if (n <= 0) break;
        seen.append(buffer.data(), static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(seen.starts_with("pid ")) << seen;
    HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(seen.substr(4)));
    EXPECT_NE(grandchild, nullptr);
    return {std::move(*c), grandchild};
}

}  // namespace

// "Dừng": taskkill (the stand-in that XNU_TASKKILL names) ends the child and what it started.
TEST(WindowsProcess, KillTreeEndsTheChildAndItsChildren) {
    auto [c, grandchild] = start_tree();
    EXPECT_TRUE(c.kill_tree().has_value());
    EXPECT_FALSE(c.wait().success());
    EXPECT_EQ(WaitForSingleObject(grandchild, 60000), WAIT_OBJECT_0);  // a bound, not a timing
    CloseHandle(grandchild);
}

// Without the setting, the system's taskkill runs, never a taskkill.exe in our own folder.
TEST(WindowsProcess, KillTreeRunsTheSystemsTaskkill) {
    test::TempDir t;
    const std::string marker = utf8_of_path(t.path() / "stand-in ran");
    const auto setting = env_var("XNU_TASKKILL");
    ASSERT_TRUE(setting.has_value()) << "the stand-in is named through XNU_TASKKILL";
    ASSERT_TRUE(fs::exists(argv_echo().parent_path() / "taskkill.exe"));
    SetEnvironmentVariableW(L"XNU_TASKKILL", nullptr);
    SetEnvironmentVariableW(L"TASKKILL_MARKER", to_wide(marker).c_str());
    auto [c, grandchild] = start_tree();
    (void)c.kill_tree();  // Wine's own taskkill refuses /T: only who ran matters here
    SetEnvironmentVariableW(L"XNU_TASKKILL", to_wide(*setting).c_str());
    SetEnvironmentVariableW(L"TASKKILL_MARKER", nullptr);
    EXPECT_FALSE(fs::exists(path_from_utf8(marker)));
    TerminateProcess(grandchild, 1);
    CloseHandle(grandchild);
    (void)c.kill_tree();
}

namespace {

// Waits until another process holds the file open (`held`) or nobody does; false when that has
// not happened within a minute (a bound, not a timing).
bool wait_until_held(const fs::path& file, bool held) {
    for (int i = 0; i < 600; ++i) {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if ((h == INVALID_HANDLE_VALUE) == held) return true;
        Sleep(100);
    }
    return false;
}

}  // namespace

// A reader thread that cannot be started leaves the child's output unread: the run fails, and the
// child is ended together with what it started, not the child alone.
TEST(WindowsProcess, ARefusedReaderEndsTheChildsWholeTree) {
    test::TempDir t;
    const fs::path held = t.path() / "held";
    test::write_text(held, "");
    const std::string comspec = env_var("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
    OutputWatch watch;
    // Refused only once the grandchild runs (it holds the file), so that there is a tree to end.
    watch.start_reader = [&](std::function<void()>) {
        EXPECT_TRUE(wait_until_held(held, true));
        return false;
    };
    auto r = run_watched(ProcessSpec{comspec, {"/c", argv_echo().string()},
                                     {{"ARGV_ECHO_HOLD", utf8_of_path(held)}, {"ARGV_ECHO_SLEEP_MS", "600000"}}, {}},
                         watch);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), thread_refused_text());
    EXPECT_TRUE(wait_until_held(held, false)) << "the grandchild still runs";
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

TEST(WindowsFiles, OutputFileReplacesWholeAndReportsFailures) {
    test::TempDir t;
    const fs::path target = t.path() / path_from_utf8("tải.img");
    ASSERT_TRUE(write_file(target, "old content that is longer").has_value());
    OutputFile out;
    ASSERT_TRUE(out.open(target).has_value());
    ASSERT_TRUE(out.write("new", 3).has_value());
    EXPECT_EQ(read_file(target).value_or(""), "old content that is longer");
    ASSERT_TRUE(out.commit().has_value());
    EXPECT_EQ(read_file(target).value_or(""), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);

    OutputFile missing;
    auto r = missing.open(t.path() / "no-folder" / "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(read_file(t.path() / "nothing").has_value());
}

TEST(WindowsSha256, DigestsOfTextAndFiles) {
    Sha256 empty;
    EXPECT_EQ(hex_digest(empty.finish().value()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(hex_digest(pieces.finish().value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    test::TempDir t;
    const fs::path file = t.path() / path_from_utf8("bản dựng.img");
    ASSERT_TRUE(write_file(file, std::string(3 << 20, 'x') + "abc").has_value());
    Sha256 whole;
    whole.update(std::string(3 << 20, 'x') + "abc");
    EXPECT_EQ(sha256_file(file).value_or(""), hex_digest(whole.finish().value()));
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

namespace {

fs::path write_batch(const fs::path& folder, const std::string& name, const std::string& body) {
    const fs::path file = folder / name;
    EXPECT_TRUE(write_file(file, "@echo off\r\n" + body).has_value());
    return file;
}

}  // namespace

// A batch file as a tool runs through cmd.exe: what cmd would read as commands arrives as text,
// and what it cannot pass unchanged stops the start with nothing run.
TEST(WindowsBatchFiles, ArgumentsArriveAsTextOrNothingRuns) {
    test::TempDir t;
    const fs::path tool = write_batch(t.path(), "tool.cmd", "echo [%1] [%2] [%3] [%4] [%5]\r\n");
    const std::vector<std::string> args = {"R&hostname", "a b", "x^y|z", "(p) <q> !r!", "D:\\Tai ve\\"};
    auto r = run_captured(ProcessSpec{utf8_of_path(tool), args, {}, {}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, "[\"R&hostname\"] [\"a b\"] [\"x^y|z\"] [\"(p) <q> !r!\"] [\"D:\\Tai ve\\\"]\r\n");
    EXPECT_TRUE(r->status.success());

    const fs::path marker = t.path() / "ran";
    const fs::path refused = write_batch(t.path(), "refused.bat", "echo %1 > \"" + utf8_of_path(marker) + "\"\r\n");
    for (const std::string arg : {"%BRENVIK_SECRET%", "say \"hi\"", "two\nlines"}) {
        auto c = run_captured(ProcessSpec{utf8_of_path(refused), {"boot", arg}, {{"BRENVIK_SECRET", "leaked"}}, {}});
        ASSERT_FALSE(c.has_value()) << arg;
        EXPECT_TRUE(c.error().starts_with("không chạy tệp lệnh " + utf8_of_path(refused) +
                                          ": cmd.exe không chuyển nguyên vẹn được tham số \""))
            << c.error();
        EXPECT_FALSE(Child::spawn(ProcessSpec{utf8_of_path(refused), {arg}, {}, {}}, {}).has_value());
    }
    // A name ending in a dot is the same batch file for Windows.
    EXPECT_FALSE(run_captured(ProcessSpec{utf8_of_path(refused) + ".", {"%PATH%"}, {}, {}}).has_value());
    EXPECT_FALSE(fs::exists(marker));
}

// A bare program name is looked up on PATH only, never in our own folder (where argv_echo.exe
// lies) or the current one.
TEST(WindowsProcess, BareNamesAreLookedUpOnPathOnly) {
    const std::string here = utf8_of_path(argv_echo().parent_path());
    auto r = run_captured(ProcessSpec{"argv_echo", {"x"}, {{"PATH", "C:\\nowhere"}}, {}});
    EXPECT_FALSE(r.has_value());
    r = run_captured(ProcessSpec{"argv_echo", {"x"}, {{"PATH", "C:\\nowhere"}}, argv_echo().parent_path()});
    EXPECT_FALSE(r.has_value());
    r = run_captured(ProcessSpec{"argv_echo", {"x"}, {{"PATH", "C:\\nowhere;\"" + here + "\""}}, {}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, "[x]\n");
}

// Cloud-synced folders (a OneDrive Desktop) and other driver-kept entries are reparse points too:
// only symbolic links and junctions count as links.
TEST(WindowsFiles, ReparseTagsDecideWhatIsALink) {
    const DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT, folder = FILE_ATTRIBUTE_DIRECTORY;
    const struct {
        DWORD attributes;
        DWORD tag;
        EntryKind kind;
    } cases[] = {
        {folder | reparse, IO_REPARSE_TAG_SYMLINK, EntryKind::link},
        {reparse, IO_REPARSE_TAG_SYMLINK, EntryKind::link},
        {folder | reparse, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::link},
        {folder | reparse, IO_REPARSE_TAG_CLOUD, EntryKind::folder},
        {folder | reparse, IO_REPARSE_TAG_CLOUD_3, EntryKind::folder},
        {reparse | FILE_ATTRIBUTE_OFFLINE, IO_REPARSE_TAG_CLOUD_1, EntryKind::file},
        {reparse, IO_REPARSE_TAG_DEDUP, EntryKind::file},
        {reparse, IO_REPARSE_TAG_APPEXECLINK, EntryKind::file},
        {folder, IO_REPARSE_TAG_SYMLINK, EntryKind::folder},  // the tag means nothing without the attribute
        {FILE_ATTRIBUTE_NORMAL, 0, EntryKind::file},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_entry_kind(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
}

TEST(WindowsFiles, LongPathsTakeTheExtendedForm) {
    const std::wstring tail(260, L'x');
    const struct {
        std::wstring full;
        std::wstring extended;
    } cases[] = {
        {L"C:\\short\\path.img", L"C:\\short\\path.img"},
        {L"C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {L"z:\\" + tail, L"\\\\?\\z:\\" + tail},
        {L"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail},
        {L"\\\\?\\C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {L"\\\\.\\pipe\\" + tail, L"\\\\.\\pipe\\" + tail},
        {L"relative\\" + tail, L"relative\\" + tail},
    };
    for (const auto& c : cases) EXPECT_EQ(extended_length_path(c.full), c.extended) << to_utf8(c.full);
    // Made full first: "/" and ".." are for the system to read, the extended form passes them on.
    const std::wstring base = L"C:\\" + std::wstring(250, L'y');
    EXPECT_EQ(file_api_path(fs::path(base + L"/sub/../Tải.img")), L"\\\\?\\" + base + L"\\Tải.img");
}

TEST(WindowsFiles, FileLayerWorksPastMaxPath) {
    test::TempDir t;
    fs::path folder = t.path();
    for (int i = 0; i < 6; ++i) folder /= path_from_utf8("thư mục dài " + std::string(40, 'a' + i));
    ASSERT_GT(folder.native().size(), 300u);
    fs::path made = t.path();
    for (const auto& part : fs::relative(folder, t.path())) {
        made /= part;
        CreateDirectoryW(file_api_path(made).c_str(), nullptr);
    }
    const fs::path file = folder / path_from_utf8("ảnh.img");
    ASSERT_TRUE(write_file(file, "long").has_value());
    EXPECT_EQ(read_file(file).value_or(""), "long");
    EXPECT_EQ(sha256_file(file).value_or(""), "fc66f021c67d064c1490a12b5a4d4d2f5167ca692a16ca12f1f3a4cda29a6fa9");
    auto listing = FolderListing::open(folder);
    ASSERT_TRUE(listing.has_value());
    auto entry = listing->next();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "ảnh.img");
    EXPECT_TRUE(listing->modified("ảnh.img").has_value());
    OutputFile out;
    ASSERT_TRUE(out.open(file, ".part").has_value());
    ASSERT_TRUE(out.commit().has_value());
    EXPECT_EQ(read_file(file).value_or("?"), "");
    EXPECT_TRUE(remove_file(file).has_value());
    EXPECT_FALSE(read_file(file).has_value());
}

// The standard library's file calls reach long paths through os_file_path.
TEST(WindowsFiles, StandardFileCallsTakeTheLongForm) {
    test::TempDir t;
    const fs::path base = t.path() / path_from_utf8("thư mục " + std::string(120, 'a')) / std::string(120, 'b');
    EXPECT_EQ(os_file_path(t.path() / "short.img").native(), file_api_path(t.path() / "short.img"));
    EXPECT_FALSE(os_file_path(t.path() / "short.img").native().starts_with(L"\\\\?\\"));
    EXPECT_EQ(os_file_path(base).native(), L"\\\\?\\" + fs::absolute(base).native());
    EXPECT_EQ(os_file_path(fs::path(L"\\\\?\\C:\\x")).native(), L"\\\\?\\C:\\x");

    const fs::path folder = base / std::string(40, 'c');
    std::error_code ec;
    fs::create_directories(os_file_path(folder), ec);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path file = folder / "a.img";
    ASSERT_TRUE(write_file(file, "long").has_value());
    EXPECT_EQ(fs::file_size(os_file_path(file), ec), 4u);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_GT(fs::last_write_time(os_file_path(file), ec), fs::file_time_type::min());
    EXPECT_FALSE(ec) << ec.message();
    fs::create_hard_link(os_file_path(file), os_file_path(folder / "link.img"), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::equivalent(os_file_path(file), os_file_path(folder / "link.img"), ec));
    fs::copy_file(os_file_path(file), os_file_path(folder / "copy.img"), fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_file(folder / "copy.img").value_or(""), "long");
}

// A read-only file goes (remove_file), and one being replaced keeps its mark: the new file takes
// its place with the mark, and the old one is never removed first.
TEST(WindowsFiles, ReadOnlyFilesAreRemovedOrReplacedKeepingTheMark) {
    test::TempDir t;
    const fs::path file = t.path() / path_from_utf8("chỉ đọc.img");
    ASSERT_TRUE(write_file(file, "x").has_value());
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(remove_file(file).has_value());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(remove_file(file).has_value());  // nothing there

    ASSERT_TRUE(write_file(file, "old").has_value());
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(write_file(file, "new").has_value());
    EXPECT_EQ(read_file(file).value_or(""), "new");
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
    // A move over it alone (a release's hard link) replaces it too.
    ASSERT_TRUE(write_file(t.path() / "newer", "newer").has_value());
    ASSERT_TRUE(replace_file(t.path() / "newer", file).has_value());
    EXPECT_EQ(read_file(file).value_or(""), "newer");
}

// A file that another program (a virus scanner, the window) holds open is replaced once it lets
// go; when it never does, the verified bytes are kept and the error says where they are.
TEST(WindowsFiles, AHeldFileIsReplacedOnceItIsLetGo) {
    test::TempDir t;
    const fs::path file = t.path() / path_from_utf8("ảnh.img");
    ASSERT_TRUE(write_file(file, "old").has_value());
    const auto hold = [&] {
        return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread let_go([&] {
        Sleep(1000);
        CloseHandle(held);
    });
    OutputFile out;
    ASSERT_TRUE(out.open(file, ".part").has_value());
    ASSERT_TRUE(out.write("new", 3).has_value());
    out.keep_if_unplaced();
    auto replaced = out.commit();
    let_go.join();
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(read_file(file).value_or(""), "new");

    held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(out.open(file, ".part").has_value());
    ASSERT_TRUE(out.write("newer", 5).has_value());
    out.keep_if_unplaced();
    const fs::path temporary = out.temporary();
    auto refused = out.commit();
    CloseHandle(held);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().ends_with("; bản mới vẫn còn ở " + utf8_of_path(temporary))) << refused.error();
    EXPECT_EQ(read_file(temporary).value_or(""), "newer");
    EXPECT_EQ(read_file(file).value_or(""), "new");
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
    auto st = run_watched(ProcessSpec{utf8_of_path(argv_echo()), {"a"}, {{"ARGV_ECHO_SLEEP_MS", "600000"}}, {}}, watch);
    ASSERT_TRUE(st) << st.error();
    EXPECT_TRUE(out.starts_with("[a]\npid ")) << out;
    EXPECT_EQ(st->text(), "exit code: 1");

    out.clear();
    st = run_watched(ProcessSpec{utf8_of_path(argv_echo()), {"b"}, {{"ARGV_ECHO_EXIT", "4"}}, {}}, watch);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(out, "[b]\n");
    EXPECT_EQ(st->text(), "exit code: 4");

    // A copy it leaves writing every 20 ms for 10 s holds the run a moment after the child's end at
    // most, not to the copy's end.
    out.clear();
    st = run_watched(ProcessSpec{utf8_of_path(argv_echo()), {"c"}, {{"ARGV_ECHO_BACKGROUND", "500"}}, {}}, watch);
    ASSERT_TRUE(st) << st.error();
    EXPECT_NE(out.find("[c]\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("background 499"), std::string::npos) << out;
    EXPECT_EQ(st->text(), "exit code: 0");
}
