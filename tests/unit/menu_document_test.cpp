/*
 * Tests reading boot-menu TOML text into a MenuDocument and rendering it back in one fixed form: a
 * comment header line, keys sorted in every table, plain keys before sections, double-quoted
 * strings, and keys quoted only when they need it. Further tests check that rendered text parses
 * back to an equal document, that get_or_create_table refuses a non-table value, and how a parse
 * error is worded. The parse helper turns a failed parse into a recorded failure plus an empty
 * document, so the remaining expectations still run and report their mismatches.
 */
#include <gtest/gtest.h>

#include "engine/menu_document.hpp"

using namespace brenvik;

namespace {

MenuDocument parse(std::string_view text) {
    auto doc = parse_menu_document(text);
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
    // An empty document lets the test go on and show every mismatch instead of stopping at the
    // first.
    return doc ? *doc : MenuDocument{};
}

}  // namespace

// A single-quoted literal comes out double-quoted, and the inline ui table is written as a [ui]
// section.
TEST(MenuDocument, OnlyUiThemeRendersThreeLines) {
    EXPECT_EQ(render_menu_document(parse("ui = { theme = 'brenvik' }")),
              "# brenvik boot-menu\n[ui]\ntheme = \"brenvik\"\n");
}

TEST(MenuDocument, PlainKeysFirstThenSectionsInKeyOrder) {
    // Written in an order and a layout unlike ours: the rendering sorts every table's keys, puts
    // plain keys before sections and interleaves tables and table arrays by key.
    auto doc = parse(R"(
zeta = 1
[ui]
theme = "x"

[[entry]]
type = "xnu"
id = "xnu"
title = "macOS"
args = "-v  a=1"
x = { b = 2, a = 1 }
list = []
mixed = [1, "two", { k = 3 }]

[[entry]]
id = "off"
type = "action"
action = "shutdown"

[boot]
timeout = 0x10
default = "xnu"

[[block_slice]]
partition = "userdata"
name = "ipad"
offset = -1073741824
length = 5
)");
    // Sections and table arrays are ordered by key alone: block_slice, boot, entry, ui. The hex
    // 0x10 is written as 16; the inline table x inside an entry becomes an [entry.x] section after
    // that entry's plain keys; arrays stay inline, even one holding a table.
    EXPECT_EQ(render_menu_document(doc),
              "# brenvik boot-menu\n"
              "zeta = 1\n"
              "[[block_slice]]\n"
              "length = 5\n"
              "name = \"ipad\"\n"
              "offset = -1073741824\n"
              "partition = \"userdata\"\n"
              "[boot]\n"
              "default = \"xnu\"\n"
              "timeout = 16\n"
              "[[entry]]\n"
              "args = \"-v  a=1\"\n"
              "id = \"xnu\"\n"
              "list = []\n"
              "mixed = [1, \"two\", { k = 3 }]\n"
              "title = \"macOS\"\n"
              "type = \"xnu\"\n"
              "[entry.x]\n"
              "a = 1\n"
              "b = 2\n"
              "[[entry]]\n"
              "action = \"shutdown\"\n"
              "id = \"off\"\n"
              "type = \"action\"\n"
              "[ui]\n"
              "theme = \"x\"\n");
}

TEST(MenuDocument, ValuesRoundTripThroughTheReader) {
    auto doc = parse(R"(
s = "tab\there \"q\" back\\slash Tiếng Việt"
f = 1.5
b = false
d = 1979-05-27T07:32:00Z
e = {}
nested = [[1, 2], [{ a = [{ b = 1 }] }]]
)");
    std::string text = render_menu_document(doc);
    // Comparing the line's length shows tab, quote and backslash written as \t, \" and \\, and the
    // accented letters written as raw UTF-8 rather than escapes.
    EXPECT_EQ(text.find('\n', text.find("s = ")) - text.find("s = "),
              std::string_view("s = \"tab\\there \\\"q\\\" back\\\\slash Tiếng Việt\"").size());
    auto again = parse(text);
    // The rendered text is a fixed point: parsing it gives an equal document, and rendering that
    // gives the same text again.
    EXPECT_EQ(again, doc);
    EXPECT_EQ(render_menu_document(again), text);
}

// Letters, digits, dash and underscore stay bare; an empty key, a space, a dot or a non-ASCII
// letter forces quotes, and an inner quote is escaped.
TEST(MenuDocument, TomlKeyQuotesOnlyWhenNeeded) {
    struct Case {
        std::string_view key, written;
    } cases[] = {
        {"confirm_titles", "confirm_titles"},
        {"block_slice", "block_slice"},
        {"a-b_9Z", "a-b_9Z"},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"a.b", "\"a.b\""},
        {"tên", "\"tên\""},
        {"q\"uote", "\"q\\\"uote\""},
    };
    for (const auto& c : cases) EXPECT_EQ(toml_key(c.key), c.written) << c.key;
}

TEST(MenuDocument, QuotedKeysInHeadersAndPlainLines) {
    // Quoted names stay quoted in table and table-array headers, and "x.y" stays a single key
    // rather than a dotted path.
    auto doc = parse("[\"my table\"]\n\"a b\" = 1\n[[\"x.y\"]]\nk = 2\n");
    EXPECT_EQ(render_menu_document(doc),
              "# brenvik boot-menu\n[\"my table\"]\n\"a b\" = 1\n[[\"x.y\"]]\nk = 2\n");
}

TEST(MenuDocument, EmptyTableWritesOnlyItsHeader) {
    // A table with no keys still gets its header line.
    auto doc = parse("[boot]\n[ui]\ntheme = 'a'\n");
    EXPECT_EQ(render_menu_document(doc), "# brenvik boot-menu\n[boot]\n[ui]\ntheme = \"a\"\n");
}

TEST(MenuDocument, GetOrCreateTable) {
    auto doc = parse("boot = 5\n[ui]\ntheme = 'a'\n");
    // An existing value that is not a table is reported as an error, not replaced.
    auto boot = get_or_create_table(doc, "boot");
    ASSERT_FALSE(boot.has_value());
    EXPECT_EQ(boot.error(), "[boot] không phải bảng");

    auto ui = get_or_create_table(doc, "ui");
    ASSERT_TRUE(ui.has_value());
    EXPECT_EQ((**ui)["theme"].value<std::string>(), "a");

    // A missing key gets a new, empty table inserted into the document.
    auto fresh = get_or_create_table(doc, "new");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE((*fresh)->empty());
    EXPECT_TRUE(doc.contains("new"));
}

TEST(MenuDocument, ParseErrorNamesLineAndColumn) {
    auto doc = parse_menu_document("a = 1\nb = = 2\n");
    ASSERT_FALSE(doc.has_value());
    // The message begins with the line and column, quotes the bad line after its number and a bar,
    // and ends with a newline.
    EXPECT_TRUE(doc.error().starts_with("TOML parse error at line 2, column ")) << doc.error();
    EXPECT_NE(doc.error().find("\n2 | b = = 2\n"), std::string::npos) << doc.error();
    EXPECT_TRUE(doc.error().ends_with("\n"));
}
