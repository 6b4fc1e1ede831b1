// The server client's pure logic: address rules, settings file, index reading and writing, local
// names, the OS-id rule, the catalogue and device information readers, digests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sha256.hpp"
#include "release/catalog.hpp"
#include "release/download.hpp"
#include "release/file_names.hpp"
#include "release/index.hpp"
#include "release/os_id.hpp"
#include "release/server.hpp"
#include "release/toml_records.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {

// The exact text join_server_url gives for every setting it refuses; api_base_url refuses the same
// settings but with the shorter kApiError wording, so each refusal case checks both.
const std::string kJoinError =
    "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server";
const std::string kApiError = "Chưa đặt máy chủ (Engine/config.toml: server = \"https://…/dl\")";

// Turns a result into its error text, or into a fixed marker when it holds a value, so an
// EXPECT_EQ against a message fails with a readable value instead of calling error() on a success.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r ? std::string("(no error)") : r.error();
}

// The message line of a rendered TOML error.
std::string message_of(std::string rendered) {
    // One trailing newline is dropped first so that rfind finds the break before the last line.
    // Without any newline rfind gives npos, npos + 1 wraps to 0, and the whole text comes back.
    if (!rendered.empty() && rendered.back() == '\n') rendered.pop_back();
    return rendered.substr(rendered.rfind('\n') + 1);
}

}  // namespace

// Each case is a raw setting, the address join_server_url makes from it and "x", and the base
// api_base_url makes from it; an empty join marks a setting that both must refuse.
TEST(ServerAddress, JoinAndApiBase) {
    struct Case {
        std::string setting, join, api;
    };
    const Case cases[] = {
        {"https://h.example.org/dl", "https://h.example.org/dl/x", "https://h.example.org"},
        {" \t https://h.example.org/dl/// \n", "https://h.example.org/dl/x", "https://h.example.org"},
        {"\u3000http://h.example.org\u00a0", "http://h.example.org/x", "http://h.example.org"},
        {"https://h.example.org/DL", "https://h.example.org/DL/x", "https://h.example.org/DL"},
        {"https://h.example.org//dl", "https://h.example.org//dl/x", "https://h.example.org/"},
        {"http://", "", ""},
        {"https://", "", ""},
        {"HTTPS://h.example.org/dl", "", ""},
        {"ftp://h.example.org/dl", "", ""},
        {"h.example.org/dl", "", ""},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        auto join = join_server_url(c.setting, "x");
        auto api = api_base_url(c.setting);
        // An empty expected join is the marker for a refused setting: both calls must then fail
        // with their own wording.
        if (c.join.empty()) {
            EXPECT_EQ(error_of(join), kJoinError) << c.setting;
            EXPECT_EQ(error_of(api), kApiError) << c.setting;
        } else {
            EXPECT_EQ(join.value_or("?"), c.join) << c.setting;
            EXPECT_EQ(api.value_or("?"), c.api) << c.setting;
        }
    }
    // The id is one segment of the address: everything but the unreserved characters encoded,
    // "/" included, so that it can neither leave its folder nor end the path.
    EXPECT_EQ(join_server_url("http://a", "my phone#1").value_or(""), "http://a/my%20phone%231");
    // "." is unreserved and stays, so ".." survives as text, but the encoded "/" keeps it inside
    // the one segment; "?" and "%" are encoded too, so the query cannot start and no escape is
    // read twice.
    EXPECT_EQ(join_server_url("http://a", "d/../x?y%").value_or(""), "http://a/d%2F..%2Fx%3Fy%25");
}

TEST(ServerAddress, SettingFromConfigToml) {
    struct Case {
        const char* file;  // nullptr: no config.toml
        std::string setting;
    };
    // The setting comes back as written, inner spaces included, since trimming belongs to
    // join_server_url. A blank value, a value that is not a string, a file that fails to parse
    // anywhere (even after a good server line), a missing key and a lone non-UTF-8 byte all give
    // an empty setting.
    const Case cases[] = {
        {nullptr, ""},
        {"server = \"https://h.example.org/dl\"\n", "https://h.example.org/dl"},
        {"server = \"  https://h.example.org/dl \"\nother = 5\n[more]\nx = 1\n", "  https://h.example.org/dl "},
        {"server = \"   \"\n", ""},
        {"server = 5\n", ""},
        {"server = \"https://h.example.org/dl\"\nbroken = \n", ""},
        {"other = \"x\"\n", ""},
        {"server = \"caf\xe9\"\n", ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Binary mode writes the bytes unchanged, so the lone byte in the last case reaches the
        // reader as it is.
        if (c.file) std::ofstream(dir.path() / "config.toml", std::ios::binary) << c.file;
        EXPECT_EQ(read_server_setting(dir.path()), c.setting) << (c.file ? c.file : "(none)");
    }
}

TEST(BuildIndex, WrittenLayoutReadsBackTheSameRecords) {
    // A Build holds os, profile, date and its files; a FileEntry holds kind, path, size and
    // sha256. The second build carries quotes and a backslash in its profile and no files, to test
    // escaping and the empty list.
    Index index{{
        Build{"27", "ipados-27.0.1", "2026-03-04",
              {FileEntry{"boot", "ipados-27.0.1/boot.img", 33554432, std::string(64, 'a')},
               FileEntry{"root", "ipados-27.0.1/root.img", 0, std::string(64, 'b')}}},
        Build{"macos-27", "macos-27.1 \"q\"\\", "", {}},
    }};
    // Each build becomes a [[build]] table and each file a [[build.files]] table after a blank
    // line; a build with no files gets an inline "files = []" instead, so it still reads back with
    // the field present.
    const std::string text = render_index_toml(index);
    EXPECT_EQ(text,
              "[[build]]\n"
              "os = \"27\"\n"
              "profile = \"ipados-27.0.1\"\n"
              "date = \"2026-03-04\"\n"
              "\n"
              "[[build.files]]\n"
              "kind = \"boot\"\n"
              "path = \"ipados-27.0.1/boot.img\"\n"
              "size = 33554432\n"
              "sha256 = \"" + std::string(64, 'a') + "\"\n"
              "\n"
              "[[build.files]]\n"
              "kind = \"root\"\n"
              "path = \"ipados-27.0.1/root.img\"\n"
              "size = 0\n"
              "sha256 = \"" + std::string(64, 'b') + "\"\n"
              "\n"
              "[[build]]\n"
              "os = \"macos-27\"\n"
              "profile = \"macos-27.1 \\\"q\\\"\\\\\"\n"
              "date = \"\"\n"
              "files = []\n");
    auto back = parse_index_toml(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->build.size(), 2u);
    // The escaped quotes and backslash read back as the original characters.
    EXPECT_EQ(back->build[1].profile, "macos-27.1 \"q\"\\");
    ASSERT_EQ(back->build[0].files.size(), 2u);
    EXPECT_EQ(back->build[0].files[0].size, 33554432u);
    EXPECT_EQ(back->build[0].files[1].path, "ipados-27.0.1/root.img");
    EXPECT_TRUE(back->build[1].files.empty());
}

TEST(BuildIndex, ReadingRules) {
    // Empty, comments only, other key order, unknown keys, inline arrays: all accepted.
    for (const char* text : {"", "# nothing\n", "title = \"x\"\n"}) {
        auto r = parse_index_toml(text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->build.empty());
    }
    // The first build writes its files inline as arrays read by position: kind, path, size,
    // sha256. A fifth element is ignored, keys come in another order, and an unknown inline table
    // sits among them; all of this is accepted.
    auto r = parse_index_toml(
        "note = 1\n"
        "[[build]]\n# a comment\nfiles = [[\"boot\", \"p/boot.img\", 5, \"ab\", \"extra\"]]\n"
        "date = \"\"\nextra = { a = 1 }\nprofile = \"p\"\nos = \"27\"\n"
        "[[build]]\nos = \"26\"\nprofile = \"q\"\ndate = \"2026-01-01\"\nfiles = []\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->build.size(), 2u);
    EXPECT_EQ(r->build[0].files.at(0).sha256, "ab");
    EXPECT_EQ(r->build[1].os, "26");

    struct Bad {
        std::string text, message;
    };
    // Each refused text is paired with the message on the last line of the rendered error: a
    // required field missing, a negative or fractional size, an inline file or build with too few
    // elements, and a build list of the wrong type.
    const Bad bad[] = {
        {"[[build]]\nos = \"27\"\nprofile = \"p\"\nfiles = []\n", "missing field `date`"},
        {"[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"\"\n"
         "[[build.files]]\nkind = \"boot\"\npath = \"p/b\"\nsize = -1\nsha256 = \"x\"\n",
         "invalid value: integer `-1`, expected u64"},
        {"[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"\"\nfiles = [[\"boot\", \"p/b\", 5]]\n",
         "invalid length 3, expected struct FileEntry with 4 elements"},
        {"build = [[\"27\", \"p\"]]\n", "invalid length 2, expected struct Build with 4 elements"},
        {"[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"\"\n"
         "[[build.files]]\nkind = \"boot\"\npath = \"p/b\"\nsize = 1.5\nsha256 = \"x\"\n",
         "invalid type: floating point `1.5`, expected u64"},
        {"build = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
        {"build = [1]\n", "invalid type: integer `1`, expected struct Build"},
    };
    for (const auto& b : bad) {
        auto e = parse_index_toml(b.text);
        ASSERT_FALSE(e) << b.text;
        EXPECT_EQ(message_of(e.error()), b.message) << e.error();
        // Every rendered error also begins with the location line, whatever the cause.
        EXPECT_TRUE(e.error().starts_with("TOML parse error at line ")) << e.error();
    }
}

TEST(Downloads, LocalNames) {
    struct Case {
        std::string path;
        std::optional<std::string> name;
    };
    // local_file_name keeps only the last path segment, splitting on "/" and "\" and skipping "."
    // segments, so a drive prefix before it does not matter. It refuses ".." and hidden names,
    // empty results, invalid UTF-8, an embedded NUL, and names that are not plain on Windows.
    const Case cases[] = {
        {"p/boot.img", "boot.img"},
        {"a/b/c/root.img", "root.img"},
        {"p\\win\\boot.img", "boot.img"},
        {"p/boot.img/./", "boot.img"},
        {"boot.img", "boot.img"},
        {"p/.hidden", std::nullopt},
        {"p/..", std::nullopt},
        {"p/x/../..", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"p/caf\xe9", std::nullopt},
        {std::string("p/a\0b", 5), std::nullopt},
        // Names that are not plain on every host: a drive letter, a stream name, Windows' device
        // names with or without extension, endings that Windows drops, its reserved characters,
        // a C1 control character.
        {"b/C:planted.txt", std::nullopt},
        {"p/boot.img:x", std::nullopt},
        {"p/CON", std::nullopt},
        {"p/aux.txt", std::nullopt},
        {"p/nul .tar.gz", std::nullopt},
        {"p/Com1.img", std::nullopt},
        {"p/lpt\u00b9", std::nullopt},
        {"p/boot.img.", std::nullopt},
        {"p/boot.img ", std::nullopt},
        {"p/a<b", std::nullopt},
        {"p/a?b", std::nullopt},
        {"p/a*b", std::nullopt},
        {"p/a|b", std::nullopt},
        {"p/a\"b", std::nullopt},
        {"p/a\u009bb", std::nullopt},
        // Close to those, but plain.
        {"p/console.img", "console.img"},
        {"p/COM10.img", "COM10.img"},
        {"p/a b#1%\u00e9+.img", "a b#1%\u00e9+.img"},
        {"C:/p/boot.img", "boot.img"},
    };
    // The name is compared as an optional, so each refusal must give nullopt rather than an empty
    // string.
    for (const auto& c : cases) EXPECT_EQ(local_file_name(c.path), c.name) << c.path;

    // is_portable_name judges one whole name as given, with no splitting: ".p" passes here, while
    // local_file_name refuses a hidden last segment such as "p/.hidden".
    for (const char* ok : {"ipados-27.0.1", "a b", "macos-27.1", ".p"}) EXPECT_TRUE(is_portable_name(ok)) << ok;
    // The literal is split as "a\x1b" "b" because a hex escape would otherwise swallow the b and
    // make a different byte.
    for (const char* bad : {"", ".", "..", "a/b", "/abs", "a\\b", "C:x", "CON", "nul.x", "x.", "x ", "a?b", "a\x1b" "b"})
        EXPECT_FALSE(is_portable_name(bad)) << bad;
}

TEST(Downloads, AddressPathsArePercentEncodedBySegment) {
    // Each segment is encoded on its own and "/" is kept, so "." and ".." stay as written.
    // Unreserved characters such as "-", "." , "_" and "~" pass through, and a multi-byte
    // character is encoded byte by byte, as é becomes %C3%A9.
    const std::pair<std::string, std::string> cases[] = {
        {"ipados-27.1/boot.img", "ipados-27.1/boot.img"},
        {"p q/a b#1?%\u00e9+.img", "p%20q/a%20b%231%3F%25%C3%A9%2B.img"},
        {"../x/./y~_", "../x/./y~_"},
        {"a\\b\n\x1b[2J", "a%5Cb%0A%1B%5B2J"},
        {"", ""},
    };
    for (const auto& [path, encoded] : cases) EXPECT_EQ(url_path(path), encoded) << path;
}

TEST(Downloads, ProgressLines) {
    // 100 equal pieces: a line at every second point.
    DownloadProgress even("boot.img", 3'000'000'000);
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i)
        if (auto line = even.advance(30'000'000)) lines.push_back(*line);
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "  boot.img: 2% (0.06 GB / 3.00 GB)\n");
    EXPECT_EQ(lines[1], "  boot.img: 4% (0.12 GB / 3.00 GB)\n");
    EXPECT_EQ(lines.back(), "  boot.img: 100% (3.00 GB / 3.00 GB)\n");

    // Moves of less than 2 points print nothing until they add up; a long reply goes past 100.
    DownloadProgress small("r.img", 1000);
    // 19 of 1000 bytes is 1.9 points, below the two-point step, so nothing is printed; one more
    // byte reaches 20, which is 2%.
    EXPECT_FALSE(small.advance(19));
    EXPECT_EQ(small.advance(1).value_or(""), "  r.img: 2% (0.00 GB / 0.00 GB)\n");
    EXPECT_FALSE(small.advance(19));
    EXPECT_EQ(small.advance(1).value_or(""), "  r.img: 4% (0.00 GB / 0.00 GB)\n");
    // There is no cap: 1040 of 1000 bytes prints 104%, and received() counts every byte given.
    EXPECT_EQ(small.advance(1000).value_or(""), "  r.img: 104% (0.00 GB / 0.00 GB)\n");
    EXPECT_EQ(small.received(), 1040u);

    // A file of size 0 never prints.
    DownloadProgress empty("e.img", 0);
    // With a total of 0 no percentage is worked out, so no line comes even as bytes arrive.
    EXPECT_FALSE(empty.advance(0));
    EXPECT_FALSE(empty.advance(5));
}

TEST(Release, OsIdRule) {
    const std::vector<std::string> builtin = {"27", "26", "17", "macos-27"};
    // The cases show that the id comes from the name before its first ".", which must be there:
    // "ipados-27.0.1" gives 27 and "macos-27.beta" gives macos-27. Without a dot there is no
    // match, and the prefix is case-sensitive.
    EXPECT_EQ(os_for_file_name(builtin, "ipados-27.0.1"), "27");
    EXPECT_EQ(os_for_file_name(builtin, "macos-27.beta"), "macos-27");
    EXPECT_EQ(os_for_file_name(builtin, "ipados-2.5"), std::nullopt);
    EXPECT_EQ(os_for_file_name(builtin, "ipados-27"), std::nullopt);
    EXPECT_EQ(os_for_file_name(builtin, "IPADOS-27.0"), std::nullopt);
    EXPECT_EQ(os_for_file_name(builtin, "macos-27"), std::nullopt);
    const std::vector<std::string> two = {"27", "2"};
    // Ids are matched whole, not by prefix, so "2" and "27" never take each other's names,
    // whatever their order in the list.
    EXPECT_EQ(os_for_file_name(two, "ipados-27.1"), "27");
    EXPECT_EQ(os_for_file_name(two, "ipados-2.5"), "2");
    const std::vector<std::string> reversed = {"2", "27"};
    EXPECT_EQ(os_for_file_name(reversed, "ipados-27.1"), "27");
    EXPECT_EQ(os_for_file_name({}, "ipados-27.1"), std::nullopt);
}

TEST(Catalog, AcceptedTexts) {
    // Whitespace of any kind around the top-level object is accepted, and an empty object gives an
    // empty catalogue.
    auto empty = parse_catalog_json(" \n{ }\r\n\t");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    // An entry is either an object with named fields or an array read by position (name, soc,
    // image, custom). Unknown keys are ignored even when repeated or nested, and a repeated
    // top-level id keeps its last entry.
    auto c = parse_catalog_json(R"({
        "a": {"name": "Máy A", "soc": "S1", "image": "/img/a.png", "custom": true, "status": "ok",
              "features": ["wifi", "touch"], "systems": ["iPadOS 27"], "extra": {"x": [1, {"y": null}]},
              "more": [[1], {"name": 5, "name": 6}]},
        "b": {"image": null},
        "c": ["C", "S3", null, false],
        "d": [],
        "du": {"name": "x", "extra": 1, "extra": 2, "other": {"k": 1}, "other": [2]},
        "e\u00e9": {"name": "first"},
        "e\u00e9": {"name": "second"}
    })");
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->size(), 6u);
    const CatalogEntry& a = c->at("a");
    EXPECT_EQ(a.name, "Máy A");
    EXPECT_EQ(a.soc, "S1");
    EXPECT_EQ(a.image, "/img/a.png");
    EXPECT_TRUE(a.custom);
    EXPECT_EQ(a.status, "ok");
    EXPECT_EQ(a.features, (std::vector<std::string>{"wifi", "touch"}));
    EXPECT_EQ(a.systems, (std::vector<std::string>{"iPadOS 27"}));
    // A null image counts as absent, so entry "b" equals a default entry, as does the empty array
    // "d".
    EXPECT_EQ(c->at("b"), CatalogEntry{});
    EXPECT_EQ(c->at("c").name, "C");
    EXPECT_EQ(c->at("c").soc, "S3");
    EXPECT_FALSE(c->at("c").image);
    EXPECT_EQ(c->at("d"), CatalogEntry{});
    EXPECT_EQ(c->at("du").name, "x");
    EXPECT_EQ(c->at("eé").name, "second");
}

TEST(Catalog, RefusedTexts) {
    // Refused: a top level that is not one object, anything after it, a leading byte-order mark,
    // null for a field other than image, a repeated known field, wrong types in fields or list
    // elements, a non-object or non-array entry, and a positional array longer than the fields it
    // maps to.
    const char* refused[] = {
        "",
        "[]",
        "[{}]",
        "\"x\"",
        "null",
        "true",
        "5",
        "{} {}",
        "{} x",
        "\xEF\xBB\xBF{}",
        "{\"a\": {\"soc\": null}}",
        "{\"a\": {\"name\": \"x\", \"name\": \"y\"}}",
        "{\"a\": {\"custom\": \"true\"}}",
        "{\"a\": {\"custom\": 1}}",
        "{\"a\": {\"features\": \"wifi\"}}",
        "{\"a\": {\"features\": [\"wifi\", 1]}}",
        "{\"a\": {\"systems\": [[\"x\"]]}}",
        "{\"a\": {\"image\": 5}}",
        "{\"a\": \"x\"}",
        "{\"a\": null}",
        "{\"a\": 1}",
        "{\"a\": [\"n\", \"s\", null, false, \"st\", [], [], 8]}",
        "{\"a\": [5]}",
        "{\"a\": {}, \"b\": {\"status\": false}}",
    };
    for (const char* text : refused) EXPECT_FALSE(parse_catalog_json(text)) << text;
}

TEST(Catalog, TextsComeOutAsShownAddressesAsWritten) {
    // Control characters in every shown text, the entry id included, are replaced by U+FFFD, C1
    // ones such as U+009B too; the image address is kept byte for byte.
    auto c = parse_catalog_json(R"({"a\u001b": {"name": "x\u001b]0;t\u0007y", "soc": "s\r", "status": "\u009b2J",
        "features": ["f\n"], "systems": ["s\t"], "image": "/i\u0001.png"}})");
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->count("a\uFFFD"), 1u);
    const CatalogEntry& a = c->at("a\uFFFD");
    EXPECT_EQ(a.name, "x\uFFFD]0;t\uFFFDy");
    EXPECT_EQ(a.soc, "s\uFFFD");
    EXPECT_EQ(a.status, "\uFFFD2J");
    EXPECT_EQ(a.features, std::vector<std::string>{"f\uFFFD"});
    EXPECT_EQ(a.systems, std::vector<std::string>{"s\uFFFD"});
    EXPECT_EQ(a.image, "/i\x01.png");
}

TEST(DeviceInformation, Reading) {
    // Unknown keys are ignored and every list defaults to empty, so a status alone is a full
    // record.
    auto only_status = parse_device_info("status = \"beta\"\nunknown = [1, {a = 2}]\n");
    ASSERT_TRUE(only_status) << only_status.error();
    EXPECT_EQ(only_status->status, "beta");
    EXPECT_TRUE(only_status->features.empty());
    EXPECT_TRUE(only_status->issues.empty());
    EXPECT_TRUE(only_status->versions.empty());

    auto full = parse_device_info(
        "features = [\"wifi\"]\nissues = [\"audio\"]\n"
        "[[versions]]\nversion = \"0.2\"\ndate = \"2026-01-02\"\nchanges = [\"x\"]\n"
        "[[versions]]\nversion = \"0.1\"\n");
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->versions.size(), 2u);
    EXPECT_EQ(full->versions[0].changes, std::vector<std::string>{"x"});
    // A version's date is optional and defaults to an empty string; its version field is required,
    // as the error case below shows.
    EXPECT_EQ(full->versions[1].date, "");
    EXPECT_TRUE(parse_device_info("# only a comment\n").has_value());

    EXPECT_EQ(message_of(parse_device_info("features = \"wifi\"\n").error()),
              "invalid type: string \"wifi\", expected a sequence");
    EXPECT_EQ(message_of(parse_device_info("[[versions]]\ndate = \"x\"\n").error()), "missing field `version`");
    EXPECT_EQ(message_of(parse_device_info("status = 3\n").error()), "invalid type: integer `3`, expected a string");

    // Server texts are shown by the one rule, in the records and in the quoted line of an error.
    auto controls = parse_device_info(
        "status = \"\\u001b[2J\"\nfeatures = [\"a\\r\"]\nissues = [\"\\u0085\"]\n"
        "[[versions]]\nversion = \"1\\n\"\ndate = \"\\t\"\nchanges = [\"\\u007f\"]\n");
    ASSERT_TRUE(controls) << controls.error();
    EXPECT_EQ(controls->status, "\uFFFD[2J");
    EXPECT_EQ(controls->features, std::vector<std::string>{"a\uFFFD"});
    EXPECT_EQ(controls->issues, std::vector<std::string>{"\uFFFD"});
    EXPECT_EQ(controls->versions.at(0).version, "1\uFFFD");
    EXPECT_EQ(controls->versions.at(0).date, "\uFFFD");
    EXPECT_EQ(controls->versions.at(0).changes, std::vector<std::string>{"\uFFFD"});
    EXPECT_EQ(parse_device_info("status = 3 \x1b[2J\rX\n").error(),
              "TOML parse error at line 1, column 12\n"
              "  |\n"
              "1 | status = 3 \uFFFD[2J\uFFFDX\n"
              "  |            ^\n"
              "Error while parsing key-value pair: expected a comment or whitespace, saw '\\u001B'\n");
}

TEST(Digests, HexAndFiles) {
    SKIP_ON_WINDOWS("the Unix error wording");
    // hex_digest writes two lower-case digits per byte, so 0x0a becomes "0a", not "a".
    EXPECT_EQ(hex_digest(std::span<const std::uint8_t>()), "");
    const std::uint8_t bytes[] = {0x0a, 0xff};
    EXPECT_EQ(hex_digest(bytes), "0aff");

    test::TempDir dir;
    std::ofstream(dir.path() / "abc", std::ios::binary) << "abc";
    // The known SHA-256 of "abc"; the zero-byte file below still gets a digest rather than an
    // error.
    EXPECT_EQ(sha256_file(dir.path() / "abc").value_or(""),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::ofstream(dir.path() / "empty", std::ios::binary);
    EXPECT_EQ(sha256_file(dir.path() / "empty").value_or(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto missing = dir.path() / "missing.img";
    // A failure to open is reported with the path before the system message.
    EXPECT_EQ(error_of(sha256_file(missing)), missing.string() + ": No such file or directory");
    // Opening a folder works, reading it does not: the read error comes alone.
    EXPECT_EQ(error_of(sha256_file(dir.path())), "Is a directory");
}
