// The built-in community device list and its reading rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "profiles/community.hpp"
#include "profiles/device_file.hpp"
#include "support/device_record.hpp"

using namespace brenvik;
using brenvik::test::device_record;

namespace {

// Parses the built-in profile text and returns its devices, or an empty vector if the parse fails,
// so a parse failure shows up as the empty-list assertion in the first test.
std::vector<Device> builtin_profiles() {
    auto file = parse_device_file(builtin_profile_text(), kBuiltinSourceName);
    return file ? file->device : std::vector<Device>{};
}

// Keeps the ids in list order, so comparing two results checks both which entries are present and
// their order.
std::vector<std::string> ids(const std::vector<Community>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
}

}  // namespace

TEST(CommunityList, TheBuiltInListKeepsAllEntriesInOrderBesideTheBuiltInProfiles) {
    const auto profiles = builtin_profiles();
    ASSERT_FALSE(profiles.empty());
    const auto list = load_community_list(profiles);
    // The look-alike case below gets 172 entries from a profile that hides nothing, so 172 here
    // means the built-in profiles hide none of the entries.
    ASSERT_EQ(list.size(), 172u);
    EXPECT_TRUE(std::ranges::is_sorted(ids(list)));
    EXPECT_EQ(list.front().id, "a04br3");
    EXPECT_EQ(list.back().id, "zorn");
    // Counts the entries whose ports field equals 1, using Community::ports as the projection.
    EXPECT_EQ(std::ranges::count(list, 1u, &Community::ports), 98);

    struct Row {
        const char* id;
        const char* name;
        const char* soc;
        std::uint32_t ports;
    };
    // The pje110 row checks that an entry with no SoC reads back as an empty string rather than
    // being dropped.
    for (const Row& row : {Row{"alioth", "Redmi K40 (alioth)", "SM8250", 6}, Row{"fuxi", "Xiaomi 13 (fuxi)", "SM8550", 19},
                           Row{"nabu", "Xiaomi Pad 5 (nabu)", "SM8150", 9},
                           Row{"pje110", "OnePlus Ace 3 (PJE110)", "", 1}}) {
        auto it = std::ranges::find(list, std::string(row.id), &Community::id);
        ASSERT_NE(it, list.end()) << row.id;
        EXPECT_EQ(it->name, row.name);
        EXPECT_EQ(it->soc, row.soc);
        EXPECT_EQ(it->ports, row.ports);
    }
    EXPECT_EQ(std::ranges::max(list, {}, &Community::ports).id, "fuxi");
    // The escaped quote arrives as a plain quote.
    EXPECT_TRUE(std::ranges::any_of(list, [](const Community& c) { return c.name.find('"') != std::string::npos; }));
}

TEST(CommunityList, AProfileHidesTheEntryItCoversByIdOrProductExactly) {
    struct Case {
        const char* what;
        std::vector<Device> profiles;
        std::vector<std::string> hidden;
    };
    const Case cases[] = {
        {"by id", {device_record("alioth")}, {"alioth"}},
        {"by fastboot product", {device_record("mine", {.products = {"x", "nabu"}})}, {"nabu"}},
        {"letter case differs", {device_record("Alioth", {.products = {"NABU"}})}, {}},
        {"two profiles, one entry", {device_record("fuxi"), device_record("other", {.products = {"fuxi"}})}, {"fuxi"}},
    };
    // This is the list with no profiles at all; each case's expected result is this list with its
    // hidden ids removed and the order kept.
    const auto all = ids(load_community_list({}));
    for (const auto& c : cases) {
        auto expected = all;
        // Removes every id named in the case's hidden list; an empty hidden list, as in the
        // letter-case case, leaves the full list and shows that matching is case-sensitive.
        std::erase_if(expected, [&](const std::string& id) { return std::ranges::count(c.hidden, id) > 0; });
        EXPECT_EQ(ids(load_community_list(c.profiles)), expected) << c.what;
    }
    // Same name or SoC as a profile: not a match.
    const Device look_alike = device_record("mine", {.name = "Redmi K40 (alioth)", .soc = "SM8250"});
    // A matching name and SoC still leave all 172 entries, so only the id or a fastboot product
    // can hide an entry.
    EXPECT_EQ(load_community_list({look_alike}).size(), 172u);
}

TEST(CommunityList, ReadingRules) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<Community> expected;
    };
    // In the cases, one bad entry, an out-of-range port count or a parse error gives an empty
    // result for the whole text, not a partial list.
    const Case cases[] = {
        {"extra keys are skipped, soc and ports default",
         "x = 1\n[[device]]\nid = \"a\"\nname = \"A\"\nrepository = \"https://example.org/a\"\n",
         {Community{"a", "A", "", 0}}},
        {"positional and inline forms", "device = [[\"a\", \"A\", \"S\", 2], {id = \"b\", name = \"B\"}]\n",
         {Community{"a", "A", "S", 2}, Community{"b", "B", "", 0}}},
        {"one entry lacks its name", "[[device]]\nid = \"a\"\nname = \"A\"\n[[device]]\nid = \"b\"\n", {}},
        {"ports below zero", "[[device]]\nid = \"a\"\nname = \"A\"\nports = -1\n", {}},
        {"ports above 32 bits", "[[device]]\nid = \"a\"\nname = \"A\"\nports = 4294967296\n", {}},
        {"a single [device] table", "[device]\nid = \"a\"\nname = \"A\"\n", {}},
        {"no device key", "other = 1\n", {}},
        {"a syntax error", "[[device]]\nid = \"a\"\nid = \"b\"\n", {}},
    };
    for (const auto& c : cases) {
        auto got = read_community_list(c.text, {});
        // A size mismatch ends the whole test here, so the cases after the failing one are not
        // checked in that run.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, c.expected[i].id) << c.what;
            EXPECT_EQ(got[i].name, c.expected[i].name) << c.what;
            EXPECT_EQ(got[i].soc, c.expected[i].soc) << c.what;
            EXPECT_EQ(got[i].ports, c.expected[i].ports) << c.what;
        }
    }
}
