/*
 * Tests merging a user's Menu settings into a built boot-menu TOML document with
 * merge_menu_config. Scalar settings land in [boot] and [ui]; each extra entry is copied from an
 * existing one by id, takes its own id, title and merged boot arguments, and is placed after its
 * source; rename, hide and icon then edit entries by id, with "{os}" in renamed titles replaced by
 * the name passed in. Every test parses a fresh kUntouched and looks entries up by id through
 * small helpers. Error cases compare the exact message and show that a failed check leaves the
 * entries unchanged; merge_boot_args is tested on its own.
 */
#include <gtest/gtest.h>

#include "engine/menu_merge.hpp"

using namespace brenvik;

namespace {

// A menu as a build produces it: a kernel entry, an install entry with a confirmation, and two
// action buttons.
constexpr std::string_view kUntouched = R"(
[boot]
timeout = 5

[[entry]]
id = "xnu"
type = "xnu"
title = "XNU"
args = "a=1 -v b=2"
path = "kernel"

[[entry]]
id = "install"
type = "xnu"
title = "Install"
args = "-v"
confirm = "Sure?"
confirm_titles = ["Yes", "No"]
confirm_args = "wipe=1"

[[entry]]
id = "reset"
type = "action"
title = "Reset"
action = "reset"
args = "keep"

[[entry]]
id = "shutdown"
type = "action"
title = "Shutdown"
action = "shutdown"
)";

// Parsed anew per call, so each test starts from the same four entries.
MenuDocument untouched() {
    auto doc = parse_menu_document(kUntouched);
    EXPECT_TRUE(doc.has_value());
    return *doc;
}

std::vector<std::string> ids(const MenuDocument& doc) {
    std::vector<std::string> out;
    // Ids in document order; "?" marks an entry without one so the order check still shows it.
    for (const auto& e : *doc.get_as<toml::array>("entry")) out.push_back(menu_entry_id(e) ? *menu_entry_id(e) : "?");
    return out;
}

// On a miss the test records a failure and gets a static empty table, so later lookups read empty
// values instead of stopping the test.
const toml::table& entry(const MenuDocument& doc, std::string_view id) {
    for (const auto& e : *doc.get_as<toml::array>("entry"))
        if (menu_entry_id(e) && *menu_entry_id(e) == id) return *e.as_table();
    ADD_FAILURE() << "no entry " << id;
    static toml::table none;
    return none;
}

// Every extra's title is "T " plus its id, which the title checks rely on; confirm is left unset.
Extra extra(std::string from, std::string id, std::string args = "", std::optional<std::string> action = {}) {
    std::string title = "T " + id;
    return Extra{std::move(from), std::move(id), std::move(title), std::move(args), std::nullopt, std::move(action)};
}

}  // namespace

TEST(MenuMerge, BootArgumentWords) {
    struct Case {
        std::string_view base, extra, merged;
    } cases[] = {
        {"a=1 -v b=2", "b=3 c", "a=1 -v b=3 c"},
        {"a=1   -v\tb=2", "", "a=1 -v b=2"},
        {"", "x=1 y", "x=1 y"},
        {"", "", ""},
        {"b b=1 -v", "b=2", "-v b=2"},    // a key replaces the bare word and the valued one
        {"-v x=1 -v", "-v", "x=1 -v"},    // unkeyed words replace equal words
        {"a=1=2", "a=3", "a=3"},          // the key ends at the first "="
        {"a\u3000b", "c", "a b c"},       // Unicode white space separates words too
    };
    // Per the cases: words split on any white space, Unicode too, and rejoin with single spaces; a
    // keyed word removes earlier words with the same key, bare or valued, and goes at the end; an
    // unkeyed word removes equal words. "b b=1 -v" + "b=2" drops both b and b=1, giving "-v b=2".
    for (const auto& c : cases) EXPECT_EQ(merge_boot_args(c.base, c.extra), c.merged) << c.base << " + " << c.extra;
}

TEST(MenuMerge, ScalarsGoToBootAndUi) {
    auto doc = untouched();
    Menu m;
    // Minus one and an empty string are written as given, not skipped as unset.
    m.timeout = -1;
    m.default_ = "";
    m.theme = "brenvik";
    // "L" is the name that would replace "{os}"; nothing here uses it.
    ASSERT_TRUE(merge_menu_config(doc, m, "L"));
    EXPECT_EQ(doc["boot"]["timeout"].value<std::int64_t>(), -1);
    EXPECT_EQ(doc["boot"]["default"].value<std::string>(), "");
    EXPECT_EQ(doc["ui"]["theme"].value<std::string>(), "brenvik");
}

TEST(MenuMerge, BootNotATableFailsOnlyWhenSet) {
    // A non-table boot value is tolerated while nothing needs writing there; setting default_ then
    // fails.
    auto doc = *parse_menu_document("boot = 'x'\n[[entry]]\nid = 'a'\n");
    ASSERT_TRUE(merge_menu_config(doc, Menu{}, "L"));
    Menu m;
    m.default_ = "a";
    auto r = merge_menu_config(doc, m, "L");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[boot] không phải bảng");
}

TEST(MenuMerge, ExtrasAreCopiedAndPlaced) {
    auto doc = untouched();
    Menu m;
    // Placement as checked: xnu3, copied from xnu, lands after xnu2b, a copy of the copy xnu2, so
    // a new copy follows everything already derived from its source, and a copy may itself be a
    // source.
    m.extra = {extra("xnu", "xnu2", "b=3 c"), extra("install", "inst2", ""), extra("xnu", "xnu3"),
               extra("xnu2", "xnu2b", "z"), extra("reset", "fast", "ignored", "bootloader")};
    m.extra[1].confirm = "Chắc?";
    ASSERT_TRUE(merge_menu_config(doc, m, "L"));
    EXPECT_EQ(ids(doc), (std::vector<std::string>{"xnu", "xnu2", "xnu2b", "xnu3", "install", "inst2", "reset", "fast",
                                                  "shutdown"}));

    const auto& x2 = entry(doc, "xnu2");
    // The copy's args are the source's merged with the extra's words; its title comes from the
    // extra, and other keys such as path are kept.
    EXPECT_EQ(x2["args"].value<std::string>(), "a=1 -v b=3 c");
    EXPECT_EQ(x2["title"].value<std::string>(), "T xnu2");
    EXPECT_EQ(x2["path"].value<std::string>(), "kernel");
    EXPECT_EQ(entry(doc, "xnu3")["args"].value<std::string>(), "a=1 -v b=2");
    // A copy of a copy merges onto the already merged args: "a=1 -v b=3 c" plus "z".
    EXPECT_EQ(entry(doc, "xnu2b")["args"].value<std::string>(), "a=1 -v b=3 c z");

    // The copy never keeps the source's confirmation; it takes its extra's.
    const auto& i2 = entry(doc, "inst2");
    EXPECT_EQ(i2["confirm"].value<std::string>(), "Chắc?");
    EXPECT_FALSE(i2.contains("confirm_titles"));
    EXPECT_FALSE(i2.contains("confirm_args"));
    // Only the copy drops the confirmation; the source keeps all of it.
    EXPECT_TRUE(entry(doc, "install").contains("confirm_titles"));

    // An action copy keeps its arguments and takes the new action.
    const auto& f = entry(doc, "fast");
    EXPECT_EQ(f["args"].value<std::string>(), "keep");
    // The extra's words "ignored" did not reach the action copy's args.
    EXPECT_EQ(f["action"].value<std::string>(), "bootloader");
    EXPECT_EQ(f["type"].value<std::string>(), "action");
}

TEST(MenuMerge, CopyWithoutArgsGetsTheExtraWords) {
    auto doc = untouched();
    Menu m;
    // Neither the action source nor the extra has any words.
    m.extra = {extra("shutdown", "s2", "")};
    ASSERT_TRUE(merge_menu_config(doc, m, "L"));
    EXPECT_FALSE(entry(doc, "s2").contains("args"));  // action entries keep what they had: nothing

    // A kernel source without args gives its copy the extra's words as args.
    auto doc2 = *parse_menu_document("[[entry]]\nid = 'k'\ntype = 'xnu'\n");
    m.extra = {extra("k", "k2", "q=1")};
    ASSERT_TRUE(merge_menu_config(doc2, m, "L"));
    EXPECT_EQ(entry(doc2, "k2")["args"].value<std::string>(), "q=1");
}

TEST(MenuMerge, Errors) {
    struct Case {
        const char* name;
        Menu menu;
        std::string error;
    };
    auto with_extra = [](Extra x) {
        Menu m;
        m.extra = {std::move(x)};
        return m;
    };
    Menu rename_missing;
    rename_missing.rename = {{"xnu", "ok"}, {"nope", "x"}};
    Menu hide_missing;
    hide_missing.hide = {"xnu", "gone"};
    Menu icon_missing;
    icon_missing.icon = {{"zzz", "macos"}};
    // rename is checked before hide, and hide before icon, whatever the ids.
    Menu rename_first;
    rename_first.rename = {{"zz", "x"}};
    rename_first.hide = {"aa"};
    Menu hide_first;
    hide_first.hide = {"zz"};
    hide_first.icon = {{"aa", "macos"}};
    Menu accents;
    accents.rename = {{"reset", "Khởi động lại"}};
    Menu accents_other_theme = accents;
    accents_other_theme.theme = "plain";

    // Not-found errors append the menu's ids in document order.
    const std::string known = "(các mục: xnu, install, reset, shutdown)";
    // The last two cases fail the same way with no theme and with another theme: a non-ASCII title
    // needs the brenvik theme.
    Case cases[] = {
        {"id exists", with_extra(extra("xnu", "reset")), "Mục 'reset' đã có trong menu"},
        {"no source", with_extra(extra("ghost", "new")), "Không có mục gốc 'ghost'"},
        {"action on kernel", with_extra(extra("xnu", "new", "", "reboot")),
         "Mục 'new': chỉ đổi được hành động khi chép từ một mục hành động"},
        {"rename", rename_missing, "Menu không có mục 'nope' " + known},
        {"hide", hide_missing, "Menu không có mục 'gone' " + known},
        {"icon", icon_missing, "Menu không có mục 'zzz' " + known},
        {"rename before hide", rename_first, "Menu không có mục 'zz' " + known},
        {"hide before icon", hide_first, "Menu không có mục 'zz' " + known},
        {"accents", accents, "Tên mục 'Khởi động lại' có ký tự ngoài ASCII; chỉ theme brenvik hiển thị được chữ có dấu"},
        {"accents other theme", accents_other_theme,
         "Tên mục 'Khởi động lại' có ký tự ngoài ASCII; chỉ theme brenvik hiển thị được chữ có dấu"},
    };
    for (const auto& c : cases) {
        auto doc = untouched();
        auto r = merge_menu_config(doc, c.menu, "L");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }

    // The id check runs before any entry changes.
    auto doc = untouched();
    // The rename of xnu would be valid on its own, but the hide check fails; the unchanged title
    // and the absent enabled key show no edit was applied first.
    Menu m = hide_missing;
    m.rename = {{"xnu", "Changed"}};
    ASSERT_FALSE(merge_menu_config(doc, m, "L"));
    EXPECT_EQ(entry(doc, "xnu")["title"].value<std::string>(), "XNU");
    EXPECT_FALSE(entry(doc, "xnu").contains("enabled"));

    // An entry key that is not an array of tables counts as no entries.
    auto no_entries = *parse_menu_document("[ui]\ntheme = 'brenvik'\nentry = 'x'\n");
    auto r = merge_menu_config(no_entries, Menu{}, "L");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tolvex.toml không có mục [[entry]] nào");
}

TEST(MenuMerge, AccentedTitleFromTheUntouchedMenuNeedsTheTheme) {
    // An accented title already present in the menu, not only a renamed one, fails without the
    // brenvik theme.
    auto doc = *parse_menu_document("[[entry]]\nid = 'a'\ntitle = 'Tắt'\n");
    EXPECT_FALSE(merge_menu_config(doc, Menu{}, "L"));
    Menu m;
    m.theme = "brenvik";
    EXPECT_TRUE(merge_menu_config(doc, m, "L"));
}

TEST(MenuMerge, RenameHideIcon) {
    auto doc = untouched();
    Menu m;
    m.theme = "brenvik";
    // "{os}" is replaced at every place it appears in a renamed title.
    m.rename = {{"xnu", "{os} ({os})"}, {"shutdown", "Tắt máy"}};
    m.hide = {"install"};
    m.icon = {{"xnu", "macos"}};
    // An extra's title is taken as written: "{os}" is replaced only in renamed titles.
    m.extra = {Extra{"xnu", "xnu2", "{os} verbose", "", std::nullopt, std::nullopt}};
    ASSERT_TRUE(merge_menu_config(doc, m, "macOS 27.3"));
    EXPECT_EQ(entry(doc, "xnu2")["title"].value<std::string>(), "{os} verbose");
    EXPECT_EQ(entry(doc, "xnu")["title"].value<std::string>(), "macOS 27.3 (macOS 27.3)");
    // An icon name becomes a .bmp path under a fixed icons directory.
    EXPECT_EQ(entry(doc, "xnu")["icon"].value<std::string>(), "EFI/Tolvex/icons/macos.bmp");
    EXPECT_EQ(entry(doc, "shutdown")["title"].value<std::string>(), "Tắt máy");
    // Hiding sets enabled to false instead of removing the entry; entries not hidden get no
    // enabled key.
    EXPECT_EQ(entry(doc, "install")["enabled"].value<bool>(), false);
    EXPECT_FALSE(entry(doc, "xnu").contains("enabled"));
}
