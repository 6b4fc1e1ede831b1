// The record reader: presence rules, positional form, date-times, and the exact rendered errors.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/menu_document.hpp"
#include "profiles/device_file.hpp"
#include "profiles/profile_records_toml.hpp"
#include "release/toml_records.hpp"

using namespace brenvik;

namespace {

// The eleven required keys, with `extra` spliced into the block.
std::string device_block(const std::string& extra = "") {
    return "[[device]]\n"
           "id = \"d\"\nname = \"D\"\nsoc = \"S\"\n"
           "fastboot_products = [\"d\"]\nroot_partition = \"r\"\nboot_image = \"boot.img\"\n"
           "root_image = \"root.img\"\ndefault_os = \"27\"\nos = [\"27\"]\n" +
           std::string(extra.find("[[device.repos]]") == std::string::npos ? "repos = []\n" : "") + extra +
           "[device.build]\ncwd = \".\"\ncmd = [\"true\"]\n";
}

// Returns the rendered error, or an empty string when parsing unexpectedly succeeds. That way
// `error()` is never read from a success, and the caller's comparison simply fails.
std::string device_error(const std::string& text) {
    auto r = parse_device_file(text, "devices.toml");
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

std::string menu_error(const std::string& text) {
    auto r = parse_menu_file(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// The last line of a rendered error: the message itself.
std::string message_of(const std::string& rendered) {
    // Drops one trailing newline, then keeps what follows the last newline. For example "a\nb\n"
    // becomes "b". With no newline at all, `rfind` gives npos, and npos + 1 wraps to 0, so the
    // whole string is kept.
    std::string s = rendered;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s.substr(s.rfind('\n') + 1);
}

}  // namespace

// A record with the integer types no profile record uses.
struct Narrow {
    // Both fields start at zero, so a field the reader leaves unset reads back as 0.
    std::uint32_t ports = 0;
    std::uint64_t size = 0;
};
// Gives the reader `Narrow`'s layout: it is named "Narrow", unknown keys are rejected, `ports`
// must be present, and `size` may be absent (it then keeps its zero). The description is a
// function-local static, so it is built once and returned by reference.
template <>
struct toml_read::Describe<Narrow> {
    static const toml_read::RecordDesc<Narrow>& get() {
        static const toml_read::RecordDesc<Narrow> d{
            "Narrow", toml_read::UnknownKeys::reject,
            {toml_read::required("ports", &Narrow::ports), toml_read::empty("size", &Narrow::size)}};
        return d;
    }
};

TEST(TomlReader, RendersFiveLinesWithCaretsUnderTheValue) {
    // The value `"10"` follows the ten characters of "timeout = ", which puts it at column 11; the
    // four carets cover the value including its quotes.
    EXPECT_EQ(menu_error("timeout = \"10\"\n"),
              "TOML parse error at line 1, column 11\n"
              "  |\n"
              "1 | timeout = \"10\"\n"
              "  |           ^^^^\n"
              "invalid type: string \"10\", expected i64\n");
}

TEST(TomlReader, ColumnCountsCharactersAndCaretsCountBytes) {
    // In the second case, 15 characters of `rename = { a = `, then 5 of `"Tắt"`, then 6 of `, b =
    // ` come before the 5, which gives column 27 even though ắ alone takes three bytes.
    EXPECT_EQ(menu_error("theme = \"ầ\"\ntimeout = 1.5 # x\n"),
              "TOML parse error at line 2, column 11\n"
              "  |\n"
              "2 | timeout = 1.5 # x\n"
              "  |           ^^^\n"
              "invalid type: floating point `1.5`, expected i64\n");
    // A multi-byte title before the offending value: column in characters, carets in bytes.
    EXPECT_EQ(menu_error("rename = { a = \"Tắt\", b = 5 }\n"),
              "TOML parse error at line 1, column 27\n"
              "  |\n"
              "1 | rename = { a = \"Tắt\", b = 5 }\n"
              "  |                           ^\n"
              "invalid type: integer `5`, expected a string\n");
}

TEST(TomlReader, MissingFieldPointsAtTheTableHeader) {
    std::string text = device_block() + "[[device]]\nid = \"x\"\n";
    EXPECT_EQ(device_error(text),
              "devices.toml lỗi: TOML parse error at line 15, column 1\n"
              "   |\n"
              "15 | [[device]]\n"
              "   | ^^^^^^^^^^\n"
              "missing field `name`\n");
}

TEST(TomlReader, EmptyTextMissesDeviceAtLineOne) {
    EXPECT_EQ(device_error(""),
              "devices.toml lỗi: TOML parse error at line 1, column 1\n"
              "  |\n"
              "1 | \n"
              "  | ^\n"
              "missing field `device`\n");
    EXPECT_EQ(message_of(device_error("# only a comment\n")), "missing field `device`");
}

TEST(TomlReader, DuplicateKeyUsesTheReadersWording) {
    // The caret falls on the second `id`; its column is 3 because of the two leading spaces.
    EXPECT_EQ(device_error("[[device]]\nid = \"a\"\n  id = \"b\"\n"),
              "devices.toml lỗi: TOML parse error at line 3, column 3\n"
              "  |\n"
              "3 |   id = \"b\"\n"
              "  |   ^^\n"
              "duplicate key `id` in table `device`\n");
    EXPECT_EQ(message_of(menu_error("timeout = 1\ntimeout = 2\n")), "duplicate key `timeout` in document root");
    // "\r\n" line endings still place the second `a` in table `rename`.
    EXPECT_EQ(message_of(menu_error("[rename]\na = \"x\"\r\na = \"y\"\r\n")), "duplicate key `a` in table `rename`");
}

TEST(TomlReader, DuplicateKeysAreNamedFromTheText) {
    // The key as its name (quotes resolved), its table from headers, dotted parts and inline tables
    // around it, the caret on the key as written.
    EXPECT_EQ(device_error("[[device]]\nid = \"a\"\n\"id\" = \"b\"\n"),
              "devices.toml lỗi: TOML parse error at line 3, column 1\n"
              "  |\n"
              "3 | \"id\" = \"b\"\n"
              "  | ^^^^\n"
              "duplicate key `id` in table `device`\n");
    struct Case {
        std::string text, message;
    } cases[] = {
        {"x = { a = 1, a = 2 }\n", "duplicate key `a` in table `x`"},
        {"[[device]]\nmenu = { rename = { 'a b' = \"x\", \"a\\u0020b\" = \"y\" } }\n",
         "duplicate key `a b` in table `device.menu.rename`"},
        {"[t]\na . \"b.c\" = 1\na.\"b.c\" = 2\n", "duplicate key `b.c` in table `t.a`"},
        {"[a]\nb = 1\n[a]\n", "duplicate key `a` in document root"},
        {"[a.\"x y\"]\n[a.\"x y\"]\n", "duplicate key `x y` in table `a`"},
        {"s = \"\"\"\nk = 1\n\"\"\"\nk = [1]\nk = 2\n", "duplicate key `k` in document root"},
    };
    // Only the last line (the message) is compared, since the position differs from case to case.
    for (const auto& c : cases) EXPECT_EQ(message_of(device_error(c.text)), c.message) << c.text;
    // Inside an entry of an array of inline tables: the array's key names the table.
    EXPECT_EQ(device_error("[[device]]\nrepos = [{ name = \"a\",  name = \"b\" }]\n"),
              "devices.toml lỗi: TOML parse error at line 2, column 25\n"
              "  |\n"
              "2 | repos = [{ name = \"a\",  name = \"b\" }]\n"
              "  |                         ^^^^\n"
              "duplicate key `name` in table `device.repos`\n");
}

TEST(TomlReader, SyntaxErrorsCarryTheirPosition) {
    auto err = menu_error("timeout = \n");
    // `rfind` with start 0 only matches at the beginning, so this checks the prefix and leaves the
    // exact column unchecked.
    EXPECT_EQ(err.rfind("TOML parse error at line 1, column", 0), 0u) << err;
}

TEST(TomlReader, DeviceMessages) {
    // Date and date-time values surface as maps ("invalid type: map" for a string field,
    // `$__toml_private_datetime` as an unknown menu field). Arrays given where a struct is
    // expected are read positionally and reported with their length.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"[device]\nid = \"x\"\n", "invalid type: map, expected a sequence"},
        {"[[device]]\nid = \"x\"\n", "missing field `name`"},
        {device_block("os_names = 5\n"), "invalid type: integer `5`, expected a map"},
        {device_block("env = [\"a\"]\n"), "invalid type: sequence, expected a map"},
        {device_block("features = \"x\"\n"), "invalid type: string \"x\", expected a sequence"},
        {device_block("features = [\"a\", 26]\n"), "invalid type: integer `26`, expected a string"},
        {device_block("docs = 2026-12-04\n"), "invalid type: map, expected a string"},
        {device_block("[[device.versions]]\nversion = \"0.1\"\ndate = 2026-12-04\n"),
         "invalid type: map, expected a string"},
        {device_block("[[device.repos]]\nname = \"a\"\n"), "missing field `url`"},
        {device_block("prepare = [\"echo\"]\n"), "invalid type: string \"echo\", expected struct Step"},
        {device_block("logs = [\"only-cwd\"]\n"), "invalid length 1, expected struct Step with 2 elements"},
        {device_block("logs = 2026-12-04T10:00:00Z\n"), "missing field `cwd`"},
        {"device = [[\"a\", \"b\", \"c\"]]\n", "invalid length 10, expected struct Device with 32 elements"},
        {device_block("[device.menu]\nfoo = 1\n"),
         "unknown field `foo`, expected one of `timeout`, `default`, `theme`, `rename`, `hide`, `icon`, `extra`, "
         "`system`"},
        {device_block("menu = \"x\"\n"), "invalid type: string \"x\", expected struct Menu"},
        {device_block("menu = [5]\n"), "invalid length 1, expected struct Menu with 8 elements"},
        {device_block("menu = 2026-12-04\n"),
         "unknown field `$__toml_private_datetime`, expected one of `timeout`, `default`, `theme`, `rename`, "
         "`hide`, `icon`, `extra`, `system`"},
        {device_block("[[device.menu.system]]\nid = \"a\"\ntitle = \"A\"\nos = \"27\"\npartition = \"p\"\n"),
         "missing field `offset`"},
        {device_block("[[device.menu.extra]]\nfrom = \"a\"\nid = \"b\"\ntitle = \"B\"\ntype = \"x\"\n"),
         "unknown field `type`, expected one of `from`, `id`, `title`, `args`, `confirm`, `action`"},
        {device_block("[device.menu]\nextra = [[\"a\", \"b\", \"c\", \"d\"]]\n"),
         "invalid length 4, expected struct Extra with 6 elements"},
        {device_block("[device.menu]\nsystem = [[\"a\", \"b\", \"c\"]]\n"),
         "invalid length 3, expected struct MenuSystem with 6 elements"},
        {device_block("[device.menu]\nhide = \"x\"\n"), "invalid type: string \"x\", expected a sequence"},
        {device_block("[device.menu]\ntimeout = true\n"), "invalid type: boolean `true`, expected i64"},
        {device_block("[device.menu]\ntimeout = 3.0\n"), "invalid type: floating point `3.0`, expected i64"},
        {device_block("[device.menu]\ntimeout = 1e20\n"),
         "invalid type: floating point `100000000000000000000.0`, expected i64"},
        {device_block("name2 = 1\ndocs = \"q\\\"\\\\\\n\"\n[device.menu]\ntheme = 1\n"),
         "invalid type: integer `1`, expected a string"},
        {device_block("os_names = { a = \"t\\\"1\\t\" }\nsoc2 = 1\nstatus = \"a\\\"b\\u0001\"\nimage = 3\n"),
         "invalid type: integer `3`, expected a string"},
    };
    // Every case must fail, and only its message is compared.
    for (const auto& c : cases) EXPECT_EQ(message_of(device_error(c.text)), c.message) << c.text;
}

TEST(TomlReader, StringsInMessagesAreEscaped) {
    EXPECT_EQ(message_of(menu_error("timeout = \"a\\\"b\\\\c\\n\\u0001ầ\"\n")),
              "invalid type: string \"a\\\"b\\\\c\\n\\u{1}ầ\", expected i64");
}

TEST(TomlReader, MinimalDeviceGetsEmptyAndUnsetFields) {
    // The appended key lands in `[device.build]`, and `[other]` is a top-level table; neither one
    // is rejected.
    auto f = parse_device_file(device_block() + "unknown_key = 1\n[other]\nx = 1\n", "x");
    ASSERT_TRUE(f) << f.error();
    ASSERT_EQ(f->device.size(), 1u);
    const Device& d = f->device[0];
    EXPECT_EQ(d.docs, "");
    EXPECT_TRUE(d.features.empty());
    EXPECT_TRUE(d.env.empty());
    // None of the optional sub-records is set when its key is absent.
    EXPECT_FALSE(d.seed_env || d.ipsw_env || d.build_root || d.bootimg || d.logs || d.menu);
    EXPECT_EQ(d.build.cmd, std::vector<std::string>{"true"});
}

TEST(TomlReader, PositionalAndPartialForms) {
    // `build_root` is given as a two-element array [cwd, cmd], and the system entry as a
    // six-element array in field order.
    auto f = parse_device_file(device_block("build_root = [\"dir\", [\"make\", \"-j\"]]\n"
                                            "[[device.versions]]\nversion = \"0.1\"\n"
                                            "[[device.repos]]\nname = \"a\"\nurl = \"u\"\n"
                                            "[device.menu]\nsystem = [[\"i\", \"I\", \"27\", \"p\", -1073741824, \"reset\"]]\n"
                                            "extra = [{from = \"a\", id = \"b\", title = \"B\"}]\n"
                                            "[device.menu.rename]\nshutdown = \"T\"\nreset = \"H\"\n"),
                               "x");
    ASSERT_TRUE(f) << f.error();
    const Device& d = f->device[0];
    ASSERT_TRUE(d.build_root);
    EXPECT_EQ(d.build_root->cwd, "dir");
    EXPECT_EQ(d.build_root->cmd, (std::vector<std::string>{"make", "-j"}));
    // Fields left out of a table entry fall back to empty or unset values.
    EXPECT_EQ(d.versions.at(0).date, "");
    EXPECT_FALSE(d.repos.at(0).rev);
    ASSERT_TRUE(d.menu);
    EXPECT_EQ(d.menu->system.at(0).offset, -1073741824);
    EXPECT_EQ(d.menu->extra.at(0).args, "");
    EXPECT_FALSE(d.menu->extra.at(0).confirm);
    // Iteration starts at "reset" even though "shutdown" is written first, so `rename` is ordered
    // by key rather than by its position in the text.
    EXPECT_EQ(d.menu->rename.begin()->first, "reset");

    // A three-element menu array is accepted and fills the leading fields, whereas `menu = [5]` is
    // rejected in DeviceMessages.
    auto m = parse_device_file(device_block("menu = [5, \"x\", \"brenvik\"]\n"), "x");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->device[0].menu->timeout, 5);
    EXPECT_EQ(m->device[0].menu->theme, "brenvik");
    EXPECT_TRUE(m->device[0].menu->hide.empty());
}

TEST(TomlReader, MenuFile) {
    auto empty = parse_menu_file("# nothing\n");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->timeout || empty->default_ || empty->theme);
    // -1 and the empty string count as set values, which is different from the unset fields above.
    auto set = parse_menu_file("timeout = -1\ndefault = \"\"\n");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->timeout, -1);
    EXPECT_EQ(set->default_, "");
    // A menu file keeps its keys at the root, so wrapping them in `[menu]` is refused.
    EXPECT_EQ(message_of(menu_error("[menu]\ntimeout = 5\n")),
              "unknown field `menu`, expected one of `timeout`, `default`, `theme`, `rename`, `hide`, `icon`, "
              "`extra`, `system`");
}

TEST(TomlReader, UnsignedRangesAndFieldLists) {
    struct Cases {
        // u32 accepts 0 through 4294967295: 2^32 and -1 are out-of-range values, while a string is
        // a wrong type. With exactly two known fields, the list reads "`ports` or `size`".
        std::string text, message;
    } cases[] = {
        {"ports = -1\nsize = 1\n", "invalid value: integer `-1`, expected u32"},
        {"ports = 4294967296\nsize = 1\n", "invalid value: integer `4294967296`, expected u32"},
        {"ports = 1\nsize = -5\n", "invalid value: integer `-5`, expected u64"},
        {"ports = \"1\"\n", "invalid type: string \"1\", expected u32"},
        {"size = 1\n", "missing field `ports`"},
        {"ports = 1\nsize = 2\nname = 3\n", "unknown field `name`, expected `ports` or `size`"},
    };
    for (const auto& c : cases) {
        auto r = toml_read::read_toml<Narrow>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(message_of(r.error()), c.message) << c.text;
    }
    // `size` may be left out and stays 0, while `ports` here is exactly the u32 maximum.
    auto ok = toml_read::read_toml<Narrow>("ports = 4294967295\n");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->ports, 4294967295u);
    EXPECT_EQ(ok->size, 0u);
    EXPECT_EQ(toml_read::expected_fields_text({"a"}), "`a`");
    // With a count of 1, the singular "element" is used.
    EXPECT_EQ(toml_read::positional_text("File", 1), "struct File with 1 element");
}

TEST(TomlReader, BuiltinProfileReads) {
    // Reads the profile that ships with the program under its own source name and spot-checks its
    // fields.
    auto f = parse_device_file(builtin_profile_text(), kBuiltinSourceName);
    ASSERT_TRUE(f) << f.error();
    ASSERT_EQ(f->device.size(), 1u);
    const Device& d = f->device[0];
    EXPECT_EQ(d.id, "sheng");
    EXPECT_EQ(d.os, (std::vector<std::string>{"27", "26", "17", "macos-27"}));
    EXPECT_EQ(d.prepare.size(), 3u);
    EXPECT_EQ(d.repos.size(), 3u);
    EXPECT_TRUE(d.build_root && d.bootimg && d.logs && d.menu);
    EXPECT_EQ(d.build.cmd.back(), "sh");
    EXPECT_EQ(d.root_partitions.at("27"), "ipados");
    EXPECT_EQ(d.env.at("PATH"), "/opt/homebrew/opt/bison/bin:{PATH}");
    EXPECT_EQ(d.versions.front().version, "0.3");
    EXPECT_EQ(d.menu->timeout, -1);
    EXPECT_EQ(d.menu->extra.at(0).action, "bootloader");
    EXPECT_EQ(d.menu->system.at(0).after, "reset");
    EXPECT_EQ(d.menu->icon.size(), 3u);
}

namespace {

// Every reader of a TOML text, each giving its error or the empty text.
std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> all_readers() {
    // Works for every result type that converts to bool and has `error()`, giving an empty string
    // on success.
    auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
    return {
        {"devices.toml", [=](const std::string& t) { return error_of(parse_device_file(t, "devices.toml")); }},
        {"menu file", [=](const std::string& t) { return error_of(parse_menu_file(t)); }},
        {"config.toml", [=](const std::string& t) { return error_of(parse_config_toml(t)); }},
        {"index.toml", [=](const std::string& t) { return error_of(parse_index_toml(t)); }},
        {"info.toml", [=](const std::string& t) { return error_of(parse_device_info_toml(t)); }},
        {"tolvex.toml", [=](const std::string& t) { return error_of(parse_menu_document(t)); }},
    };
}

// Joins n copies of `part` with `sep` between them, so ("a", 3, ".") gives "a.a.a" and n = 0 gives
// an empty string.
std::string repeat(std::string_view part, std::size_t n, std::string_view sep = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += sep;
        out += part;
    }
    return out;
}

}  // namespace

// In the first case, key k starts at column 2k - 1, so the 129th key is reported at column 257.
// The leading "[" in the second case shifts this to 258.
TEST(TomlNesting, DeepTextsEndInAnErrorThroughEveryReader) {
    // Each would overflow the parser's stack; well under the size limits.
    struct Case {
        std::string text;
        std::size_t line, column;
    } cases[] = {
        {repeat("a", 1000000, ".") + " = 1\n", 1, 257},
        {"[" + repeat("a", 1000000, ".") + "]\n", 1, 258},
        {"[[" + repeat("a", 200000, ".") + "]]\n", 1, 257},
        {"x = 1\n[t]\nv = " + repeat("[", 200000) + repeat("]", 200000) + "\n", 3, 131},
        {"v = " + repeat("{ a = ", 100000) + "1" + repeat("}", 100000) + "\n", 1, 769},
        {"v = [" + repeat("{ a = [", 50000) + "]\n", 1, 449},
        {"v = { " + repeat("a", 1000, " . ") + " = 1 }\n", 1, 515},
    };
    // Every reader must report the same position and the same nesting message.
    for (const auto& [name, read] : all_readers()) {
        for (const auto& c : cases) {
            const std::string err = read(c.text);
            EXPECT_NE(err.find(fmt::format("TOML parse error at line {}, column {}\n", c.line, c.column)),
                      std::string::npos)
                << name << ": " << err.substr(0, 200);
            EXPECT_EQ(message_of(err), "lồng nhau quá 128 cấp") << name;
        }
    }
}

TEST(TomlNesting, LimitIsExactAndQuotedOrCommentedBracketsDoNotCount) {
    // 5000 pairs of "[{" lie far past the limit. They must not count when they sit inside basic,
    // literal or multi-line strings, after escaped quotes, or in comments.
    const std::string brackets = repeat("[{", 5000);
    // Each text reaches the limit but does not exceed it: 128 dotted keys or 127 brackets, fewer
    // where an array-of-tables header or an enclosing table adds a level.
    const std::string fine[] = {
        repeat("a", 128, ".") + " = 1\n",
        "[" + repeat("a", 128, ".") + "]\n",
        "[[" + repeat("a", 127, ".") + "]]\n",
        "v = " + repeat("[", 127) + repeat("]", 127) + "\n",
        "[t]\nv = { " + repeat("a", 126, ".") + " = 1 }\n",
        "a = \"" + brackets + "\\\"" + brackets + "\"\nb = '" + brackets + "\\'\n# " + brackets + "\n",
        "c = \"\"\"\n" + brackets + "\\\"\"\"" + brackets + "\"\"\"\"\nd = '''" + brackets + "''''\n",
        "\"" + brackets + "\" = 1\ne = [ # " + brackets + "\n  '" + brackets + "', ]\n",
    };
    for (const auto& text : fine) {
        auto doc = parse_menu_document(text);
        // On failure, the error is cut to 300 characters to keep the output readable.
        EXPECT_TRUE(doc) << text.substr(0, 80) << "\n" << (doc ? "" : doc.error().substr(0, 300));
    }
    // Each text is one level deeper than its counterpart in `fine` and must fail.
    const std::string deep[] = {
        repeat("a", 129, ".") + " = 1\n",
        "[" + repeat("a", 129, ".") + "]\n",
        "[[" + repeat("a", 128, ".") + "]]\n",
        "v = " + repeat("[", 128) + repeat("]", 128) + "\n",
        "[t]\nv = { " + repeat("a", 127, ".") + " = 1 }\n",
    };
    for (const auto& text : deep) EXPECT_EQ(message_of(menu_error(text)), "lồng nhau quá 128 cấp") << text;
}
