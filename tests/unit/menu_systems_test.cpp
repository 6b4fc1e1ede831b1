/*
 * Each test builds a menu document from TOML text, adds one system to it with insert_menu_system,
 * and checks either the whole rendered text or the resulting order of entry ids. The later tests
 * cover payload_os_folder and matches_os_option, which pick the system from a payload path and
 * from the --os option.
 */
#include <gtest/gtest.h>

#include "engine/menu_merge.hpp"
#include "engine/menu_systems.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;

namespace {

// Parses the text. If parsing fails, it records a non-fatal failure with the parser's message and
// returns an empty document, so the test goes on and fails at its own checks.
MenuDocument doc(std::string_view text) {
    auto d = parse_menu_document(text);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
    return d ? *d : MenuDocument{};
}

// Lists the entry ids in document order, writing "?" for an entry without one. It dereferences the
// entry array unchecked, so the document must have one.
std::vector<std::string> ids(const MenuDocument& d) {
    std::vector<std::string> out;
    for (const auto& e : *d.get_as<toml::array>("entry")) out.push_back(menu_entry_id(e) ? *menu_entry_id(e) : "?");
    return out;
}

// RegionAndEntry shows that path, initrd, args and dtb from this table reach the new entry
// unchanged. Title and confirm do not: the title comes from the card instead.
const toml::table kKernel = [] {
    auto d = doc("path = 'k.bin'\ninitrd = ['a', 'b']\nargs = '-v'\ndtb = 7\ntitle = 'not copied'\nconfirm = 'x'\n");
    return d;
}();

// The fourth and fifth values come back as the slice's partition and offset in RegionAndEntry. The
// third is what OsOption compares --os against.
MenuSystem card(std::optional<std::string> after = {}) {
    return MenuSystem{"ipados", "iPadOS 27", "27", "ipados", -1073741824, std::move(after)};
}

}  // namespace

TEST(MenuSystems, RegionAndEntry) {
    auto d = doc("[[entry]]\nid = 'xnu'\n[[entry]]\nid = 'off'\ntype = 'action'\n");
    // The length is written into the new block_slice as given. The rendered keys come out sorted
    // within each table, and the new entry lands before the trailing action entry.
    ASSERT_TRUE(insert_menu_system(d, card(), kKernel, 3145729));
    EXPECT_EQ(render_menu_document(d),
              "# brenvik boot-menu\n"
              "[[block_slice]]\n"
              "length = 3145729\n"
              "name = \"ipados\"\n"
              "offset = -1073741824\n"
              "partition = \"ipados\"\n"
              "[[entry]]\n"
              "id = \"xnu\"\n"
              "[[entry]]\n"
              "args = \"-v\"\n"
              "dtb = 7\n"
              "id = \"ipados\"\n"
              "initrd = [\"a\", \"b\"]\n"
              "path = \"k.bin\"\n"
              "title = \"iPadOS 27\"\n"
              "type = \"xnu\"\n"
              "volume = \"ipados\"\n"
              "[[entry]]\n"
              "id = \"off\"\n"
              "type = \"action\"\n");
}

// Placement rule shown by these cases: the new entry goes right after the first entry whose id
// matches. With no match, or no id given, it goes before the first action entry, or at the end if
// there is none. An empty entry array ends up holding only the new entry.
TEST(MenuSystems, Placement) {
    struct Case {
        const char* menu;
        std::optional<std::string> after;
        std::vector<std::string> order;
    } cases[] = {
        {"[[entry]]\nid='a'\n[[entry]]\nid='b'\n[[entry]]\nid='c'\ntype='action'\n", "a", {"a", "ipados", "b", "c"}},
        {"[[entry]]\nid='a'\n[[entry]]\nid='b'\n[[entry]]\nid='c'\ntype='action'\n", "zzz", {"a", "b", "ipados", "c"}},
        {"[[entry]]\nid='a'\n[[entry]]\nid='b'\n", std::nullopt, {"a", "b", "ipados"}},
        {"[[entry]]\nid='a'\n[[entry]]\nid='a'\n", "a", {"a", "ipados", "a"}},  // the first of equal ids
        {"entry = []\n", std::nullopt, {"ipados"}},
    };
    for (const auto& c : cases) {
        auto d = doc(c.menu);
        ASSERT_TRUE(insert_menu_system(d, card(c.after), kKernel, 1)) << c.menu;
        EXPECT_EQ(ids(d), c.order) << c.menu;
    }
}

// A block_slice that is not an array of tables is an error, and so is a document with no entry
// array.
TEST(MenuSystems, BrokenDocuments) {
    auto d = doc("block_slice = 3\n[[entry]]\nid='a'\n");
    auto r = insert_menu_system(d, card(), kKernel, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[[block_slice]] hỏng");

    auto e = doc("[ui]\n");
    r = insert_menu_system(e, card(), kKernel, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tolvex.toml không có mục [[entry]] nào");

    // Slices already there are kept, the new one appended.
    auto f = doc("[[block_slice]]\nname = 'old'\n[[entry]]\nid='a'\n");
    ASSERT_TRUE(insert_menu_system(f, card(), kKernel, 1));
    EXPECT_EQ(f.get_as<toml::array>("block_slice")->size(), 2u);
}

// Takes the path component three levels above payload.img, so "n/a/b/payload.img" gives "n". There
// is no answer when that level is missing, is the root, or is not valid UTF-8.
TEST(MenuSystems, PayloadOsFolder) {
    SKIP_ON_WINDOWS("a path that is not UTF-8 (Windows paths are UTF-16)");
    EXPECT_EQ(payload_os_folder("/e/sheng/Tolvex/out/sheng/ipados-27.0.1/x/y/payload.img"), "ipados-27.0.1");
    EXPECT_EQ(payload_os_folder("n/a/b/payload.img"), "n");
    EXPECT_EQ(payload_os_folder("a/b/payload.img"), std::nullopt);
    EXPECT_EQ(payload_os_folder("/a/b/payload.img"), std::nullopt);
    EXPECT_EQ(payload_os_folder("payload.img"), std::nullopt);
    EXPECT_EQ(payload_os_folder("/x/\xff\xfe/a/b/payload.img"), std::nullopt);
}

// No --os matches every card. "2" fails against "27", so the match is exact, not a prefix.
TEST(MenuSystems, OsOption) {
    CliContext ctx;
    EXPECT_TRUE(matches_os_option(ctx, card()));
    ctx.options["--os"] = "27";
    EXPECT_TRUE(matches_os_option(ctx, card()));
    ctx.options["--os"] = "2";
    EXPECT_FALSE(matches_os_option(ctx, card()));
}
