// Build index fetches and build downloads against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <algorithm>


#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "release/download.hpp"
#include "release/index.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"

using namespace brenvik;
using namespace brenvik::test;
namespace fs = std::filesystem;

namespace {

std::string digest_of(const std::string& bytes) {
    Sha256 h;
    h.update(bytes);
    return hex_digest(h.finish().value());
}

std::string pattern(std::size_t size, int seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 4093) & 0xff);
    return s;
}

// The progress lines of file `name` in `out` (up to its success line) rise by at least 2 points
// each and end at 100 %.
void expect_progress(const std::string& out, const std::string& name, const std::string& total) {
    std::istringstream lines(out);
    int last = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "✓ " + name + " đúng SHA-256") break;
        if (!line.starts_with("  " + name + ": ")) continue;
        int percent = 0;
        char done[16] = {}, all[16] = {};
        const std::string format = "  " + name + ": %d%% (%15[0-9.] GB / %15[0-9.] GB)";
        ASSERT_EQ(std::sscanf(line.c_str(), format.c_str(), &percent, done, all), 3) << line;
        EXPECT_EQ(std::string(all) + " GB", total) << line;
        EXPECT_GE(percent, last + 2) << out;
        last = percent;
    }
    EXPECT_EQ(last, 100) << out;
}

// The ".part" files in `folder`: each run names its own "{name}.{unique}.part".
std::vector<std::string> part_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
    return names;
}

// A server folder laid out like the build server: {root}/dl/{id}/..., and an engine-side images
// folder to download into.
class ServerClient : public ::testing::Test {
protected:
    TempDir root;
    TempDir local;
    fs::path images() const { return local / "dev/images"; }
    fs::path served(const std::string& rel) const { return root / ("dl/dev/" + rel); }

    // Publishes a file under the device folder and gives its index entry.
    FileEntry publish(const std::string& path, const std::string& bytes, const std::string& kind = "boot") {
        write_text(served(path), bytes);
        return FileEntry{kind, path, bytes.size(), digest_of(bytes)};
    }

    std::expected<fs::path, std::string> download(const LoopbackServer& server, const Build& build,
                                                  std::string* out = nullptr, const std::string& prefix = "") {
        testing::internal::CaptureStdout();
        auto r = download_build(server.base() + prefix + "/dl", "dev", images(), build);
        std::fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        return r;
    }
};

}  // namespace

TEST_F(ServerClient, FetchIndexReadsThePublishedIndex) {
    write_text(served("index.toml"),
               "[[build]]\nos = \"27\"\nprofile = \"ipados-27.1\"\ndate = \"2026-02-03\"\n\n"
               "[[build.files]]\nkind = \"boot\"\npath = \"ipados-27.1/boot.img\"\nsize = 5\nsha256 = \"ab\"\n");
    LoopbackServer server(root.path());
    auto index = fetch_index(" " + server.base() + "/dl// ", "dev");
    ASSERT_TRUE(index) << index.error();
    ASSERT_EQ(index->build.size(), 1u);
    EXPECT_EQ(index->build[0].profile, "ipados-27.1");
    EXPECT_EQ(index->build[0].files.at(0).size, 5u);
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/dl/dev/index.toml"});
}

TEST_F(ServerClient, FetchIndexFailures) {
    write_text(root / "dl/big/index.toml", std::string(11 * 1024 * 1024, '#'));
    write_text(root / "dl/latin/index.toml", "# caf\xe9\n");
    write_text(root / "dl/bad/index.toml", "[[build]]\nos = \"27\"\nprofile = \"p\"\nfiles = []\n");
    LoopbackServer server(root.path());
    const std::string base = server.base() + "/dl";

    EXPECT_EQ(fetch_index(base, "missing").error(),
              "Không tải được " + base + "/missing/index.toml: HTTP status 404 Not Found");
    EXPECT_EQ(fetch_index(base, "big").error(), "response body is larger than 10485760 bytes");
    EXPECT_EQ(fetch_index(base, "latin").error(), "response body is not valid UTF-8");
    EXPECT_EQ(fetch_index(base, "bad").error(),
              base + "/bad/index.toml lỗi: TOML parse error at line 1, column 1\n"
                     "  |\n"
                     "1 | [[build]]\n"
                     "  | ^^^^^^^^^\n"
                     "missing field `date`\n");
    EXPECT_EQ(fetch_index("ftp://x", "dev").error(),
              "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server");
    // The 404 reply was never read as an index, and nothing else was asked.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ServerClient, FetchIndexVerifiesCertificates) {
    TempDir certs;
    auto tls = make_self_signed_cert(certs.path());
    write_text(served("index.toml"), "");
    LoopbackServer server(root.path(), &tls);
    auto r = fetch_index(server.base() + "/dl", "dev");
    ASSERT_FALSE(r);
    const std::string prefix = "Không tải được " + server.base() + "/dl/dev/index.toml: ";
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
    EXPECT_NE(r.error().find("certificate", prefix.size()), std::string::npos) << r.error();
}

TEST_F(ServerClient, DownloadsVerifiesAndThenSkips) {
    const std::string boot = pattern(10 * 1024 * 1024, 1);
    const std::string rootfs = pattern(300000, 2);
    Build build{"27", "ipados-27.1", "2026-02-03",
                {publish("ipados-27.1/boot.img", boot), publish("extra/dirs/ipados-27.1/root.img", rootfs, "root")}};
    LoopbackServer server(root.path());

    std::string out;
    auto folder = download(server, build, &out);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, images() / "ipados-27.1");
    EXPECT_EQ(read_text(*folder / "boot.img"), boot);
    EXPECT_EQ(read_text(*folder / "root.img"), rootfs);
    EXPECT_EQ(read_text(*folder / ".boot.img.sha256"), build.files[0].sha256);
    EXPECT_EQ(read_text(*folder / ".root.img.sha256"), build.files[1].sha256);
    EXPECT_FALSE(fs::exists(*folder / "boot.img.part"));
    // Progress: pieces arrive as the network delivers them, so check the rule rather than the
    // exact points: rising by at least 2 points a line, ending at 100 %.
    expect_progress(out, "boot.img", "0.01 GB");
    expect_progress(out.substr(out.find("» Tải root.img")), "root.img", "0.00 GB");
    EXPECT_NE(out.find("» Tải boot.img (0.01 GB)\n  boot.img: "), std::string::npos) << out;
    // Small files are put in place together; each is called verified once it and its sidecar are.
    EXPECT_NE(out.find("  boot.img: 100% (0.01 GB / 0.01 GB)\n» Tải root.img (0.00 GB)\n"), std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with(
        "  root.img: 100% (0.00 GB / 0.00 GB)\n✓ boot.img đúng SHA-256\n✓ root.img đúng SHA-256\n"))
        << out;

    // Second run: nothing is requested. A sidecar with blanks around the digest still matches.
    write_text(*folder / ".root.img.sha256", " " + build.files[1].sha256 + "\n");
    const auto asked = server.requests().size();
    ASSERT_TRUE(download(server, build, &out));
    EXPECT_EQ(out, "✓ boot.img đã có\n✓ root.img đã có\n");
    EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(ServerClient, CompleteFileWithoutMatchingSidecarIsFetchedAgain) {
    const std::string bytes = pattern(5000, 3);
    Build build{"27", "p", "", {publish("p/boot.img", bytes)}};
    LoopbackServer server(root.path());
    for (const char* sidecar : {"", "missing", std::string(64, '0').c_str()}) {
        write_text(images() / "p/boot.img", bytes);
        fs::remove(images() / "p/.boot.img.sha256");
        if (std::string(sidecar) != "missing") write_text(images() / "p/.boot.img.sha256", sidecar);
        const auto asked = server.requests().size();
        std::string out;
        ASSERT_TRUE(download(server, build, &out));
        EXPECT_EQ(out, "» Tải boot.img (0.00 GB)\n  boot.img: 100% (0.00 GB / 0.00 GB)\n✓ boot.img đúng SHA-256\n");
        EXPECT_EQ(server.requests().size(), asked + 1) << sidecar;
    }
}

TEST_F(ServerClient, EmptyFileAndEmptyBuild) {
    Build build{"27", "p", "", {publish("p/empty.img", "")}};
    LoopbackServer server(root.path());
    std::string out;
    auto folder = download(server, build, &out);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(out, "» Tải empty.img (0.00 GB)\n✓ empty.img đúng SHA-256\n");
    EXPECT_EQ(fs::file_size(*folder / "empty.img"), 0u);

    auto none = download(server, Build{"27", "q", "", {}}, &out);
    ASSERT_TRUE(none);
    EXPECT_TRUE(fs::is_directory(images() / "q"));
    EXPECT_EQ(out, "");
}

TEST_F(ServerClient, WrongBytesNeverReplaceAGoodFile) {
    const std::string good = pattern(4096, 4);
    std::string tampered = good;
    tampered[100] ^= 1;
    write_text(images() / "p/boot.img", "previous good file");
    struct Case {
        std::string served;
        FileEntry entry;
    };
    const Case cases[] = {
        {tampered, FileEntry{"boot", "p/boot.img", good.size(), digest_of(good)}},
        {good.substr(0, good.size() - 1), FileEntry{"boot", "p/boot.img", good.size(), digest_of(good)}},
        {good + "x", FileEntry{"boot", "p/boot.img", good.size(), digest_of(good)}},
        // Upper-case digits in the index never match.
        {good, FileEntry{"boot", "p/boot.img", good.size(), [&] {
                             std::string d = digest_of(good);
                             for (char& c : d) c = static_cast<char>(std::toupper(c));
                             return d;
                         }()}},
    };
    LoopbackServer server(root.path());
    for (const auto& c : cases) {
        write_text(served("p/boot.img"), c.served);
        auto r = download(server, Build{"27", "p", "", {c.entry}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "boot.img tải về sai (" + std::to_string(c.served.size()) + " byte, SHA-256 " +
                                 digest_of(c.served) + "); đã xoá, tải lại");
        EXPECT_EQ(part_files(images() / "p"), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(images() / "p/.boot.img.sha256"));
        EXPECT_EQ(read_text(images() / "p/boot.img"), "previous good file");
    }
}

TEST_F(ServerClient, AReplyPassingItsSizeStopsThereAndWhatItWroteGoes) {
    const FileEntry entry = publish("p/boot.img", pattern(1000, 7));
    LoopbackServer server(root.path());
    // A body that never ends, and one that announces 2^63 bytes: both are cut off once they pass
    // the index's 1000 bytes, long before the server's 64 MiB.
    for (const char* mode : {"/m/endless", "/m/huge"}) {
        auto r = download(server, Build{"27", "p", "", {entry}}, nullptr, mode);
        ASSERT_FALSE(r) << mode;
        const std::string prefix = "boot.img tải về sai (";
        ASSERT_TRUE(r.error().starts_with(prefix)) << r.error();
        const std::uint64_t received = std::stoull(r.error().substr(prefix.size()));
        EXPECT_GT(received, 1000u) << r.error();
        EXPECT_LE(received, 1000u + 1024 * 1024) << r.error();
        EXPECT_TRUE(r.error().ends_with("); đã xoá, tải lại")) << r.error();
        EXPECT_EQ(part_files(images() / "p"), std::vector<std::string>{}) << mode;
        EXPECT_FALSE(fs::exists(images() / "p/boot.img")) << mode;
        EXPECT_FALSE(fs::exists(images() / "p/.boot.img.sha256")) << mode;
    }
}

TEST_F(ServerClient, FileNamesThatAnAddressMustEncodeAreFetched) {
    // Folders may hold what file names may not ("?"); both are sent percent-encoded.
    const std::string path = "dir?x #2/a b#1%\u00e9+~.img";
    const FileEntry entry = publish(path, pattern(3000, 8));
    LoopbackServer server(root.path());
    auto r = download(server, Build{"27", "p", "", {entry}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(images() / "p/a b#1%\u00e9+~.img"), pattern(3000, 8));
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/dl/dev/" + path});
}

// A device id that an address must encode reaches its own folder, for the index and the files.
TEST_F(ServerClient, DeviceIdsThatAnAddressMustEncodeAreFetched) {
    const std::string id = "my phone#1";
    write_text(root / "dl" / id / "index.toml",
               "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"d\"\n\n"
               "[[build.files]]\nkind = \"boot\"\npath = \"p/boot.img\"\nsize = 4\n"
               "sha256 = \"" + digest_of("boot") + "\"\n");
    write_text(root / "dl" / id / "p/boot.img", "boot");
    LoopbackServer server(root.path());
    auto index = fetch_index(server.base() + "/dl", id);
    ASSERT_TRUE(index) << index.error();
    testing::internal::CaptureStdout();
    auto folder = download_build(server.base() + "/dl", id, images(), index->build.at(0));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(read_text(*folder / "boot.img"), "boot");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/dl/my phone#1/index.toml", "/dl/my phone#1/p/boot.img"}));
}

TEST_F(ServerClient, ServerTextsReachTheConsoleWithoutControlCharacters) {
    // The quoted line of a broken index: a title change, a screen clear, a carriage return.
    write_text(served("index.toml"), "[[build]]\nos = 27 \x1b]0;t\x07\x1b[2J\rforged\n");
    LoopbackServer server(root.path());
    const std::string base = server.base() + "/dl";
    auto index = fetch_index(base, "dev");
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), base + "/dev/index.toml lỗi: TOML parse error at line 2, column 9\n"
                                    "  |\n"
                                    "2 | os = 27 \uFFFD]0;t\uFFFD\uFFFD[2J\uFFFDforged\n"
                                    "  |         ^\n"
                                    "Error while parsing key-value pair: expected a comment or whitespace, saw "
                                    "'\\u001B'\n");

    // A path whose folder holds a line feed and colour codes: its address is one line.
    auto missing = download(server, Build{"27", "p", "", {FileEntry{"boot", "x\n\x1b[31mX/boot.img", 1, "x"}}});
    EXPECT_EQ(missing.error(), "Không tải được " + base + "/dev/x%0A%1B%5B31mX/boot.img: HTTP status 404 Not Found");
}

TEST_F(ServerClient, RequestAndStreamFailures) {
    const std::string bytes = pattern(200000, 5);
    FileEntry entry = publish("p/boot.img", bytes);
    LoopbackServer server(root.path());
    const std::string base = server.base() + "/dl";

    // 404: nothing created but the build folder.
    auto missing = download(server, Build{"27", "p", "", {FileEntry{"boot", "p/none.img", 1, "x"}}});
    EXPECT_EQ(missing.error(), "Không tải được " + base + "/dev/p/none.img: HTTP status 404 Not Found");
    EXPECT_EQ(part_files(images() / "p"), std::vector<std::string>{});

    // The connection closes before the announced length: its ".part" goes, nothing else appears.
    auto cut = download(server, Build{"27", "p", "", {entry}}, nullptr, "/m/truncate");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Đứt khi tải boot.img: Transferred a partial file")) << cut.error();
    EXPECT_EQ(part_files(images() / "p"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(images() / "p/boot.img"));
    EXPECT_FALSE(fs::exists(images() / "p/.boot.img.sha256"));
}

TEST_F(ServerClient, LocalFileSystemFailures) {
    const std::string bytes = pattern(3000, 6);
    FileEntry entry = publish("p/boot.img", bytes);
    LoopbackServer server(root.path());
    const Build build{"27", "p", "", {entry}};

    // No room while writing the ".part" file: this process may not grow a file past 1000 bytes.
    with_file_size_limit(1000, [&] {
        auto full = download(server, build);
        ASSERT_FALSE(full);
        EXPECT_TRUE(full.error().starts_with("Không ghi được " + (images() / "p/boot.img.").string())) << full.error();
        EXPECT_TRUE(full.error().ends_with(".part (File too large); ổ đầy?")) << full.error();
    });
    EXPECT_EQ(part_files(images() / "p"), std::vector<std::string>{});  // removed, never promoted
    EXPECT_FALSE(fs::exists(images() / "p/boot.img"));

    // Whatever an older run left at the fixed ".part" name of old does not stand in the way.
    fs::create_directories(images() / "p/boot.img.part");
    EXPECT_TRUE(download(server, build));
    EXPECT_EQ(read_text(images() / "p/boot.img"), bytes);
    fs::remove(images() / "p/boot.img.part");
    fs::remove(images() / "p/boot.img");

    // The verified file cannot take the target's place: it is kept, and the error says where.
    // The sidecar that vouched for the old target is gone before the rename is tried.
    fs::create_directories(images() / "p/boot.img/keep");
    write_text(images() / "p/.boot.img.sha256", entry.sha256);
    const auto unplaced = download(server, build);
    ASSERT_EQ(part_files(images() / "p").size(), 1u);
    const fs::path kept = images() / "p" / part_files(images() / "p")[0];
    EXPECT_EQ(unplaced.error(), "Không ghi được " + (images() / "p/boot.img").string() +
                                    ": Is a directory; bản mới vẫn còn ở " + kept.string());
    EXPECT_EQ(read_text(kept), bytes);
    EXPECT_FALSE(fs::exists(images() / "p/.boot.img.sha256"));
    fs::remove_all(images() / "p/boot.img");
    fs::remove(kept);

    // The sidecar cannot be written: the verified file is in place, the sidecar error ends the run.
    fs::create_directories(images() / "p/.boot.img.sha256/keep");
    EXPECT_EQ(download(server, build).error(),
              "Không ghi được " + (images() / "p/.boot.img.sha256").string() + ": Is a directory");
    EXPECT_EQ(read_text(images() / "p/boot.img"), bytes);
    fs::remove_all(images() / "p/.boot.img.sha256");

    // The build folder cannot be created.
    write_text(local / "blocked", "a file where a folder should be");
    auto blocked = download_build(server.base() + "/dl", "dev", local / "blocked", build);
    EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST_F(ServerClient, NamesFromTheServerStayInsideTheBuildFolder) {
    LoopbackServer server(root.path());
    for (const char* profile : {"..", ".", "", "a/b", "/abs", "a\\b", "c:x"}) {
        auto r = download(server, Build{"27", profile, "", {FileEntry{"boot", "p/boot.img", 1, "x"}}});
        ASSERT_FALSE(r) << profile;
        EXPECT_EQ(r.error(), std::string("Tên bản dựng lạ, không dùng làm tên thư mục được: ") + profile);
    }
    EXPECT_FALSE(fs::exists(images()));
    for (const char* path : {"p/.boot.img", "p/..", "", "/./", "p/x/.."}) {
        auto r = download(server, Build{"27", "p", "", {FileEntry{"boot", path, 1, "x"}}});
        EXPECT_EQ(r.error(), std::string("Tên file lạ: ") + path);
    }
    // Control characters would split the printed line; the refusal shows them as U+FFFD.
    for (const auto& [profile, shown] : {std::pair{"ipados\nXong: /tmp", "ipados\uFFFDXong: /tmp"},
                                         std::pair{"p\x7f", "p\uFFFD"}}) {
        auto r = download(server, Build{"27", profile, "", {FileEntry{"boot", "p/boot.img", 1, "x"}}});
        EXPECT_EQ(r.error(), std::string("Tên bản dựng lạ, không dùng làm tên thư mục được: ") + shown);
    }
    using namespace std::string_literals;
    for (const auto& [path, shown] : {std::pair{"p/boot\0.img"s, "p/boot\uFFFD.img"s},
                                      std::pair{"p/boot\r.img"s, "p/boot\uFFFD.img"s},
                                      std::pair{"p/boot\xff.img"s, "p/boot\uFFFD.img"s}}) {
        auto r = download(server, Build{"27", "p", "", {FileEntry{"boot", path, 1, "x"}}});
        EXPECT_EQ(r.error(), "Tên file lạ: " + shown);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(download_build("", "dev", images(), Build{"27", "p", "", {}}).error(),
              "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server");
}

TEST_F(ServerClient, EntriesMeetingAtOneLocalFileAreRefusedBeforeAnyRequest) {
    LoopbackServer server(root.path());
    const FileEntry a = publish("a/boot.img", "first");
    const FileEntry b = publish("b/boot.img", "second");
    const FileEntry part = publish("p1/boot.img.part", "third");
    const FileEntry root_img = publish("p1/root.img", "fourth");
    // One file on a file system that ignores case (Windows, macOS).
    const FileEntry upper = publish("p/Boot.IMG", "fifth");
    const FileEntry upper_part = publish("q/BOOT.img.Part", "sixth");
    struct Case {
        std::vector<FileEntry> files;
        std::string error;
    } cases[] = {
        {{a, root_img, b}, "Bản dựng có hai file cùng tên boot.img (a/boot.img và b/boot.img); không tải"},
        {{part, b}, "File boot.img.part (p1/boot.img.part) trùng tên file tạm của boot.img (b/boot.img); không tải"},
        {{b, part}, "File boot.img.part (p1/boot.img.part) trùng tên file tạm của boot.img (b/boot.img); không tải"},
        {{upper, root_img, b}, "Bản dựng có hai file cùng tên boot.img (p/Boot.IMG và b/boot.img); không tải"},
        {{upper_part, b}, "File BOOT.img.Part (q/BOOT.img.Part) trùng tên file tạm của boot.img (b/boot.img); không tải"},
    };
    for (const auto& c : cases) {
        auto r = download(server, Build{"27", "p", "", c.files});
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(images() / "p"));
}

// Links the user made at the download paths stay links: the files they lead to are replaced.
TEST_F(ServerClient, LinksAtTheDownloadPathsStayLinks) {
    const std::string bytes = pattern(5000, 9);
    const FileEntry entry = publish("p/boot.img", bytes);
    LoopbackServer server(root.path());
    const fs::path elsewhere = local / "elsewhere";
    write_text(elsewhere / "boot.img", "an older boot image\n");
    write_text(elsewhere / "boot.img.sha256", "stale\n");
    fs::create_directories(images() / "p");
    fs::create_symlink(elsewhere / "boot.img", images() / "p/boot.img");
    fs::create_symlink(elsewhere / "boot.img.sha256", images() / "p/.boot.img.sha256");

    auto r = download(server, Build{"27", "p", "", {entry}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_symlink(images() / "p/boot.img"));
    EXPECT_EQ(read_text(elsewhere / "boot.img"), bytes);
    // The old sidecar went before the rename; the new one is a file of its own.
    EXPECT_EQ(read_text(images() / "p/.boot.img.sha256"), entry.sha256);
    // Skipped the next time: the link leads to the complete file.
    std::string out;
    ASSERT_TRUE(download(server, Build{"27", "p", "", {entry}}, &out));
    EXPECT_EQ(out, "✓ boot.img đã có\n");
}

// A build may list a file under a name that looks like a temporary of another of its files; the
// clean-up of leftovers keeps it.
TEST_F(ServerClient, ListedFilesThatLookLikeTemporariesAreKept) {
    const FileEntry part = publish("b1/boot.img.0123abcd.part", "listed, not left over");
    const FileEntry boot = publish("b1/boot.img", pattern(3000, 4));
    LoopbackServer server(root.path());
    const Build build{"27", "b1", "", {part, boot}};
    ASSERT_TRUE(download(server, build));
    // A leftover of a stopped run beside them goes; the listed file stays, the next run too.
    write_text(images() / "b1/boot.img.89abcdef.part", "left over");
    fs::remove(images() / "b1/.boot.img.sha256");
    std::string out;
    ASSERT_TRUE(download(server, build, &out));
    EXPECT_EQ(read_text(images() / "b1/boot.img.0123abcd.part"), "listed, not left over");
    EXPECT_EQ(read_text(images() / "b1/boot.img"), pattern(3000, 4));
    EXPECT_FALSE(fs::exists(images() / "b1/boot.img.89abcdef.part"));
    EXPECT_EQ(out.substr(0, out.find('\n')), "✓ boot.img.0123abcd.part đã có");
}

// A name of 246 bytes (82 Vietnamese letters) fits the file system; its temporaries and its sidecar
// (254 bytes) must fit too.
TEST_F(ServerClient, ALongFileNamePulls) {
    std::string name;
    for (int i = 0; i < 80; ++i) name += "ạ";  // three bytes each
    name += "ab.img";
    ASSERT_EQ(name.size(), 246u);
    const std::string bytes = pattern(4000, 5);
    const FileEntry entry = publish("p/" + name, bytes);
    LoopbackServer server(root.path());
    for (int run = 0; run < 2; ++run) {
        std::string out;
        auto r = download(server, Build{"27", "p", "", {entry}}, &out);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_text(images() / "p" / path_from_utf8(name)), bytes);
        EXPECT_EQ(out.substr(out.rfind("✓")), "✓ " + name + (run == 0 ? " đúng SHA-256\n" : " đã có\n"));
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(images() / "p")) names.push_back(utf8_of_path(e.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"." + name + ".sha256", name}));
}
