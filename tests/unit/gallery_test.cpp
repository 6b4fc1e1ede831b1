// The supported-devices gallery and the device information window: brands, the card list and its
// merge rules, filtering, device pictures, the information fetch against a loopback server, and
// the screens drawn in a toolkit context without a screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <fmt/format.h>

#include "gui/app.hpp"
#include "gui/gallery/gallery.hpp"
#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/widgets.hpp"
#include "gui/toolkit/device_pictures.hpp"
#include "gui/gallery/info_window.hpp"
#include "platform/assets.hpp"
#include "platform/files.hpp"
#include "support/device_record.hpp"
#include "support/harness.hpp"
#include "support/headless_ui.hpp"
#include "support/loopback_server.hpp"
#include "support/silent_server.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::device_record;
using brenvik::test::LoopbackServer;
using brenvik::test::TempDir;
using brenvik::test::write_text;
using namespace std::chrono_literals;

namespace {

// Names whose ".jpg" must each be an embedded picture. The Pictures test expects them to resolve
// to 144 separately stored pictures, with five pairs of names sharing one. That matches the 149
// bare ".jpg" assets it counts in the asset table, so no such asset is left out of this list.
const char* const kPictureNames[] = {
    "ace6", "alioth", "alphaplus", "amethyst", "andromeda", "apollo", "asteroids", "aston", "babylon", "bluejay",
    "caihong", "camellia", "cas", "cepheus", "cheeseburger", "clover", "cmi", "cupid", "d1x", "d2xq", "dada",
    "dada2", "dagu", "dali", "dandelion", "dipper", "diting", "dizi", "dodge", "dumpling", "elden", "elish",
    "enchilada", "enuma", "erhai", "fairlady", "fajita", "flashlm", "fuxi", "garnet", "gauguin", "giulia", "grus",
    "gta4l", "gtaxllte", "gts7xlwifi", "gts9u", "gts9uwifi", "guacamole", "guamp", "hawaii", "haydn", "hero2lte",
    "hotdog", "houji", "hummer", "instantnoodlep", "ishtar", "judyp", "kebab", "kenzo", "komodo", "lafa",
    "lavender", "lemonades", "liuqin", "lmipro", "luming", "m2381", "malachite", "marble", "meizu15", "meizu21",
    "merlinx", "mh2lm", "miatoll", "miro", "mondrian", "munch", "muyu", "myron", "nabu", "negroni", "nio", "nuwa",
    "nx721j", "nx729j", "nx769j", "odin", "onclite", "oneplus13t", "onyx", "opd2515", "pandora", "pclm10",
    "pd1936", "pd2049", "pdx203", "peridot", "phy120", "piano", "picasso", "pipa", "pje110", "pma120", "polaris",
    "pong", "pudding", "pyxis", "q2q", "r11", "r8q", "raphael", "rmx1971", "rmx3551", "rmx3823", "rodin",
    "rothko", "ruby", "ruyi", "sagit", "sheng", "shennong", "sirius", "sm", "songyuan", "starlte", "sweet",
    "tb371fc", "thor", "thyme", "tundra", "udon", "uke", "umi", "unicorn", "venus", "vermeer", "vili", "vince",
    "wayne", "whyred", "x9", "xun", "yunluo", "zeta", "zeus", "zizhan", "zorn",
};

// Sets only name, id and soc. Status, picture and every list stay default-empty, so each test sets
// just the fields its merge or drawing rule depends on.
GalleryCard card_named(std::string name, std::string id = "", std::string soc = "") {
    GalleryCard c;
    c.name = std::move(name);
    c.id = std::move(id);
    c.soc = std::move(soc);
    return c;
}

// Width, height and frame kind of a JPEG from its start-of-frame segment.
struct JpegFrame {
    // Zero and false are never returned as a frame: jpeg_frame gives nullopt instead when no
    // start-of-frame segment is found.
    int width = 0, height = 0;
    bool baseline = false;
};
// Walks the marker segments after the two start bytes FF D8. Each segment is an FF marker pair
// followed by a big-endian length that counts itself but not the marker, so the next segment
// starts 2 + length further on. For example, a segment of length 16 at offset 2 moves the scan to
// offset 20. The first start-of-frame marker ends the walk.
std::optional<JpegFrame> jpeg_frame(std::string_view b) {
    // Bytes go through unsigned char because plain char may be signed, which would make a byte
    // read as 0xFF compare unequal to 0xFF.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    std::size_t i = 2;
    // Requiring i + 9 < size keeps every read up to byte(i + 8) in range. The scan also stops as
    // soon as the byte at a segment start is not FF, so entropy-coded data or a truncated file
    // gives nullopt.
    while (i + 9 < b.size() && byte(i) == 0xFF) {
        unsigned marker = byte(i + 1);
        std::size_t length = byte(i + 2) << 8 | byte(i + 3);
        // C0 to CF are the start-of-frame markers except C4, C8 and CC, which the JPEG standard
        // gives to other segments. In the frame, byte i + 4 is the sample precision, then the
        // height at i + 5 and the width at i + 7, hence the swapped order below. Only C0 counts as
        // baseline.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return JpegFrame{byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6), marker == 0xC0};
        i += 2 + length;
    }
    return std::nullopt;
}

// Keeps the cards' order, so the tests compare order as well as content.
std::vector<std::string> names_of(const std::vector<GalleryCard>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.name);
    return out;
}

// Returns the first card with that id. Throwing when none matches turns a missing card into a test
// failure naming the id, instead of a dangling reference.
const GalleryCard& by_id(const std::vector<GalleryCard>& cards, const std::string& id) {
    for (const auto& c : cards)
        if (c.id == id) return c;
    throw std::runtime_error("no card " + id);
}

}  // namespace

// Per these cases the brand is the first word, cut at "(" or "/". Known words map to a fixed
// spelling whatever their case; any other word gets only its first character upper-cased. That
// upper case follows Unicode, so one character can become two. A name that is blank or starts with
// "(" has no brand.
TEST(Brands, FirstWordOfTheNameGivesTheBrand) {
    const std::pair<const char*, const char*> cases[] = {
        {"Redmi Note 9 Pro", "Xiaomi"},
        {"POCO F3", "Xiaomi"},
        {"Mi 11 Ultra", "Xiaomi"},
        {"Galaxy Tab S9 Ultra", "Samsung"},
        {"moto g84", "Motorola"},
        {"BBK S5", "BBK/EEBBK"},
        {"oppo Find X", "OPPO"},
        {"Lg V50", "LG"},
        {"zte Axon", "ZTE"},
        {"Ayn Odin 2", "AYN"},
        {"QEMU virt", "QEMU"},
        {"nubia Z50", "Nubia"},
        {"iPhone 8", "IPhone"},
        {"OnePlus(8T)", "OnePlus"},       // cut before "("
        {"Lenovo/Legion Y700", "Lenovo"},  // and before "/"
        {"xiaomi", "Xiaomi"},
        {"ßeta phone", "SSeta"},  // Unicode upper case may be longer
        {"điện thoại", "Điện"},
        {"  ", ""},
        {"", ""},
        {"(Pad)", ""},
    };
    // The streamed name shows which case failed.
    for (const auto& [name, brand] : cases) EXPECT_EQ(brand_of_name(name), brand) << name;
}

// Three cards share one brand and two other brands have a single card each. The list folds the
// single-card brands into one "Khác" entry counting 2, here placed after the brand with 3.
TEST(Brands, CountsListAndOtherBrandsFilter) {
    std::vector<GalleryCard> cards = {card_named("Redmi K40", "alioth"), card_named("Nothing Phone", "spacewar"),
                                      card_named("POCO F3", "alioth2"), card_named("Galaxy S9", "starlte"),
                                      card_named("Mi 6", "sagit")};
    auto counts = count_brands(cards);
    auto list = brand_list(counts);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].brand, "Xiaomi");
    EXPECT_EQ(list[0].count, 3u);
    EXPECT_EQ(list[1].brand, "Khác");
    EXPECT_EQ(list[1].count, 2u);

    // filter_cards returns pointers into cards; this turns them into names so the kept order can
    // be compared.
    auto names = [](const std::vector<const GalleryCard*>& kept) {
        std::vector<std::string> out;
        for (const auto* c : kept) out.push_back(c->name);
        return out;
    };
    // "Khác" keeps the cards of every brand counted once, in card order.
    EXPECT_EQ(names(filter_cards(cards, counts, "Khác", "")), (std::vector<std::string>{"Nothing Phone", "Galaxy S9"}));
    EXPECT_EQ(names(filter_cards(cards, counts, "Xiaomi", "")).size(), 3u);
    // A brand no longer in the list keeps no card.
    EXPECT_TRUE(filter_cards(cards, counts, "Samsung", "").empty());
}

// Counts of 3, 2 and 2: the largest brand leads, and the two tied brands follow in the order of
// their brand text as mapped from the names, not as written in the cards.
TEST(Brands, EqualCountsAreOrderedByBrandText) {
    std::vector<GalleryCard> cards = {card_named("Zte A"), card_named("Zte B"), card_named("Asus A"),
                                      card_named("Asus B"), card_named("Mi A"), card_named("Mi B"), card_named("Mi C")};
    auto list = brand_list(count_brands(cards));
    ASSERT_EQ(list.size(), 3u);  // no single brand: no "Khác"
    EXPECT_EQ(list[0].brand, "Xiaomi");
    EXPECT_EQ(list[1].brand, "Asus");
    EXPECT_EQ(list[2].brand, "ZTE");
}

// The query is trimmed and lower-cased by Unicode rules, then looked for inside the lower-cased
// name and SoC and inside the id as stored. So "RMX3551" becomes "rmx3551", misses the id
// "RMX3551" and matches only the name containing "(rmx3551)". A query that is not valid UTF-8,
// even one cut mid-sequence, matches nothing rather than matching by its readable part.
TEST(Filter, SearchMatchesLowerCasedNameAndSocAndTheIdAsWritten) {
    std::vector<GalleryCard> cards = {card_named("Xiaomi Pad 6", "pipa", "SM8250"),
                                      card_named("Galaxy Tab", "gts9u", "Snapdragon 8 Gen 2"),
                                      card_named("Điện thoại", "RMX3551", ""),
                                      card_named("Realme GT (rmx3551)", "other", "")};
    auto counts = count_brands(cards);
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"", {"pipa", "gts9u", "RMX3551", "other"}},
        {"  sm8250 \t", {"pipa"}},   // trimmed, SoC compared in lower case
        {"PIPA", {"pipa"}},          // the query is lower-cased
        {"RMX3551", {"other"}},      // the id is not: only the name matches
        {"ĐIỆN", {"RMX3551"}},       // Unicode lower case of the query
        {"gen 2", {"gts9u"}},
        {"xyz", {}},
        {"\xff\xfe pad", {}},        // bytes that are not UTF-8 match nothing
        {"\xe1\xbb", {}},            // a cut multi-byte sequence
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // An empty brand filter keeps every brand, so only the query decides.
        for (const auto* card : filter_cards(cards, counts, "", c.query)) got.push_back(card->id);
        EXPECT_EQ(got, c.ids) << c.query;
    }
}

// Four cards share a row with three 16-point gaps: (1000 − 48) / 4 = 238 and (1248 − 48) / 4 =
// 300. For 1001, 953 / 4 = 238.25 is cut down to 238, not rounded.
TEST(Cards, GridCardWidthIsAQuarterOfTheRowLessItsGaps) {
    EXPECT_EQ(gallery_card_width(1000), 238);
    EXPECT_EQ(gallery_card_width(1248), 300);
    EXPECT_EQ(gallery_card_width(1001), 238);
}

// Profiles come first in their own order (sheng, pipa), then community entries not already shown
// (nabu, nothing). Catalogue entries with no card yet come last, sorted by displayed name in byte
// order: "Alpha" (m), "Beta" (zz), then "aaa", since lower-case letters sort after capitals.
// Catalogue entries for ids already shown are merged into those cards rather than added.
TEST(Cards, ProfilesThenCommunityThenCatalogueOnlyByNameWithTheCatalogueMerged) {
    AppState app;
    app.profiles = {device_record("sheng", {.name = "Xiaomi Pad 6S Pro", .soc = "SM8650"}),
                    device_record("pipa", {.name = "Xiaomi Pad 6"})};
    app.profiles[0].image = "sheng.jpg";
    // os_names maps only "macos", so the card shows "macOS" for it and the unmapped "ipados" as
    // written.
    app.profiles[0].os = {"macos", "ipados"};
    app.profiles[0].os_names = {{"macos", "macOS"}};
    app.profiles[0].status = "Thử nghiệm";
    app.profiles[0].features = {"Màn hình"};
    // Community entries carry id, name, SoC and a port count; the count of 12 reappears in the
    // summary of nabu.
    app.community = {Community{"nabu", "Xiaomi Pad 5", "SM8150", 12}, Community{"nothing", "Nothing", "", 1}};
    app.server = "http://127.0.0.1:9/dl";
    {
        // The map is shared with the fetch workers, which write it from other threads, so it is
        // filled under its mutex.
        std::lock_guard lock(app.device_infos->mutex);  // no fetch for the profiles
        app.device_infos->value["sheng"] = info_fetch::Unavailable{};
        app.device_infos->value["pipa"] = info_fetch::Unavailable{};
    }
    Catalog catalog;
    // Fields in order are name, SoC, picture path, custom flag, status, features and systems, as
    // the assertions below read them back.
    catalog["pipa"] = CatalogEntry{"Other name", "X", "/pics/pipa.jpg", false, "", {"Wi-Fi"}, {"Windows"}};
    // Its lists go unused: sheng already has features of its own, and a profile's non-empty lists
    // are kept.
    catalog["sheng"] = CatalogEntry{"", "", std::nullopt, false, "", {"ignored"}, {}};
    catalog["nabu"] = CatalogEntry{"Pad 5 (custom)", "", "/pics/nabu.png", true, "", {}, {}};
    // The picture path keeps its query string when joined to the server.
    catalog["zz"] = CatalogEntry{"Beta", "SoC", "/b.png?v=2", false, "Ổn định", {"f"}, {"s"}};
    // With an empty name the card is named after its id; the empty status later falls back to the
    // default.
    catalog["aaa"] = CatalogEntry{"", "", std::nullopt, false, "", {}, {}};
    catalog["m"] = CatalogEntry{"Alpha", "", std::nullopt, false, "", {}, {}};
    app.catalog->value = catalog;

    auto cards = build_gallery_cards(app);
    EXPECT_EQ(names_of(cards), (std::vector<std::string>{"Xiaomi Pad 6S Pro", "Xiaomi Pad 6", "Pad 5 (custom)",
                                                         "Nothing", "Alpha", "Beta", "aaa"}));

    const auto& sheng = cards[0];
    EXPECT_EQ(sheng.picture, "bytes://sheng.jpg");
    EXPECT_EQ(sheng.status, "Thử nghiệm");
    EXPECT_EQ(sheng.status_color, palette::kWarning);
    // sheng has no community entry, so its summary carries no port count.
    EXPECT_EQ(sheng.summary, "Mã máy: sheng");
    EXPECT_EQ(sheng.systems, (std::vector<std::string>{"macOS", "ipados"}));
    EXPECT_EQ(sheng.features, (std::vector<std::string>{"Màn hình"}));  // its own lists are kept

    // Not custom: only the empty lists are filled.
    const auto& pipa = cards[1];
    // The catalogue's name, SoC and picture are not taken, so the SoC stays empty and there is no
    // picture; the missing status falls back to "Đang phát triển".
    EXPECT_EQ(pipa.name, "Xiaomi Pad 6");
    EXPECT_EQ(pipa.soc, "");
    EXPECT_EQ(pipa.status, "Đang phát triển");
    EXPECT_FALSE(pipa.picture.has_value());
    EXPECT_EQ(pipa.features, (std::vector<std::string>{"Wi-Fi"}));
    EXPECT_EQ(pipa.systems, (std::vector<std::string>{"Windows"}));

    // Custom: the name and the picture below the address without "/dl"; an empty soc keeps the list's.
    const auto& nabu = cards[2];
    EXPECT_EQ(nabu.soc, "SM8150");
    EXPECT_EQ(nabu.picture, "http://127.0.0.1:9/pics/nabu.png");
    // A custom card's summary appends the community's port count after " · ".
    EXPECT_EQ(nabu.summary, "Mã máy: nabu · 12 bản port");
    EXPECT_EQ(cards[3].picture, std::nullopt);  // no embedded picture of that name

    // A catalogue-only card takes status, picture and lists from its entry; its status "Ổn định"
    // still gets the warning colour.
    const auto& beta = by_id(cards, "zz");
    EXPECT_EQ(beta.status, "Ổn định");
    EXPECT_EQ(beta.status_color, palette::kWarning);
    EXPECT_EQ(beta.picture, "http://127.0.0.1:9/b.png?v=2");
    EXPECT_EQ(beta.summary, "Mã máy: zz");
    EXPECT_EQ(beta.systems, (std::vector<std::string>{"s"}));
    EXPECT_EQ(by_id(cards, "aaa").status, "Đang phát triển");

    // A custom picture from another server gives the placeholder, not the card's own picture.
    app.catalog->value["nabu"].image = "@evil.example/nabu.png";
    EXPECT_EQ(build_gallery_cards(app)[2].picture, std::nullopt);

    // Without a usable server address the catalogue still merges, without pictures.
    app.server = "";
    cards = build_gallery_cards(app);
    EXPECT_EQ(cards.size(), 7u);
    EXPECT_EQ(cards[2].name, "Pad 5 (custom)");
    // With no server the custom nabu falls back to its embedded picture by id, while zz, which has
    // no embedded picture, gets none.
    EXPECT_EQ(cards[2].picture, "bytes://nabu.jpg");
    EXPECT_FALSE(by_id(cards, "zz").picture.has_value());
}

// Only the selected profile, pipa, gets the ready marker. With its info loaded and an index
// listing at least one build, its status becomes "Sẵn sàng tải" in the success colour, over both
// the info's "Beta" and its own "Ổn định". sheng is not selected, so it just takes the info's
// status.
TEST(Cards, ReadyMarkerNeedsALoadedIndexWithABuildAndSurvivesTheServersStatus) {
    AppState app;
    app.profiles = {device_record("sheng", {.name = "Xiaomi Pad 6S Pro"}),
                    device_record("pipa", {.name = "Xiaomi Pad 6"})};
    app.profiles[1].status = "Ổn định";
    app.selected_profile = 1;
    app.server = "http://127.0.0.1:9/dl";
    // DeviceInfo holds status, features, issues and versions, in that order.
    DeviceInfo info{"Beta", {"Wi-Fi", "Âm thanh"}, {}, {Version{"2.0", "2025-01-02", {"x"}}}};
    {
        std::lock_guard lock(app.device_infos->mutex);
        app.device_infos->value["sheng"] = info_fetch::Loaded{info};
        app.device_infos->value["pipa"] = info_fetch::Loaded{info};
    }
    app.index->value = index_fetch::Loaded{Index{}};
    auto cards = build_gallery_cards(app);
    EXPECT_EQ(cards[1].status, "Beta");  // a loaded index without builds is not ready

    // A single build in the index is enough for the marker.
    app.index->value = index_fetch::Loaded{Index{{Build{"macos", "p", "", {}}}}};
    cards = build_gallery_cards(app);
    EXPECT_EQ(cards[1].status, "Sẵn sàng tải");
    EXPECT_EQ(cards[1].status_color, palette::kSuccess);
    // The loaded features fill the card's list, which the profile left empty.
    EXPECT_EQ(cards[1].features, info.features);
    EXPECT_EQ(cards[1].issues, std::vector<std::string>{});  // an empty list changes nothing
    ASSERT_EQ(cards[1].versions.size(), 1u);
    EXPECT_EQ(cards[0].status, "Beta");
    EXPECT_EQ(cards[0].status_color, palette::kWarning);  // the colour never changes
}

TEST(Pictures, ProfileImageGivesEmbeddedWebFileOrNoPicture) {
    SKIP_ON_WINDOWS("a symbolic link in the fixture");
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "phone.png", "png"));
    std::filesystem::create_directory(dir.path() / "folder");
    std::filesystem::create_symlink(dir.path() / "phone.png", dir.path() / "link.png");
    const std::string file = (dir.path() / "phone.png").string();
    struct Case {
        std::string image;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {"sheng.jpg", "bytes://sheng.jpg"},
        {"", std::nullopt},
        {"https://example.org/p.jpg", "https://example.org/p.jpg"},
        {"httpfoo", "httpfoo"},
        {file, "file://" + file},
        {(dir.path() / "folder").string(), std::nullopt},
        {(dir.path() / "link.png").string(), std::nullopt},
        {(dir.path() / "missing.png").string(), std::nullopt},
        {"Sheng.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        Device d;
        d.image = c.image;
        EXPECT_EQ(picture_source_of_profile(d), c.source) << c.image;
    }
}

TEST(Pictures, EveryNameIsABaselineJpegOf160By212AndExactlyFivePairsShare) {
    // Keys are the addresses of the embedded bytes, so names whose lookup returns the same storage
    // fall into one group. The groups of more than one name must be exactly the five pairs listed.
    std::map<const char*, std::vector<std::string>> by_bytes;
    for (const char* name : kPictureNames) {
        auto bytes = embedded_picture(std::string(name) + ".jpg");
        ASSERT_TRUE(bytes.has_value()) << name;
        auto frame = jpeg_frame(*bytes);
        ASSERT_TRUE(frame.has_value()) << name;
        EXPECT_TRUE(frame->baseline) << name;
        EXPECT_EQ(frame->width, 160) << name;
        EXPECT_EQ(frame->height, 212) << name;
        by_bytes[bytes->data()].push_back(name);
    }
    std::set<std::vector<std::string>> shared;
    for (const auto& [where, names] : by_bytes)
        if (names.size() > 1) shared.insert(names);
    EXPECT_EQ(shared, (std::set<std::vector<std::string>>{{"muyu", "uke"},
                                                          {"aston", "pje110"},
                                                          {"dada2", "miro"},
                                                          {"gts9u", "gts9uwifi"},
                                                          {"elish", "enuma"}}));
    EXPECT_EQ(by_bytes.size(), 144u);
    // No two separate pictures are the same drawing either.
    std::set<std::string_view> distinct;
    for (const auto& [where, names] : by_bytes) distinct.insert(*embedded_picture(names[0] + ".jpg"));
    EXPECT_EQ(distinct.size(), 144u);

    // Lookup is exact: case, extension and the whole name must match.
    for (const char* other : {"SHENG.jpg", "sheng", "sheng.jpeg", "logo.png", "devices.toml", "x.jpg", ""})
        EXPECT_FALSE(embedded_picture(other).has_value()) << other;
    // The build carries no other picture under a bare ".jpg" name.
    std::size_t bare = 0;
    // Counts names in the whole asset table that end in ".jpg" and have no directory part; 149
    // matches the names listed above.
    for (std::size_t i = 0; i < kAssetCount; ++i)
        if (std::string_view name = kAssetTable[i].name; name.ends_with(".jpg") && name.find('/') == name.npos) ++bare;
    EXPECT_EQ(bare, 149u);
}

// The data ends where the pixels would begin, so only the header can produce the size error
// checked below; decode_image has to refuse from the announced size alone.
TEST(Pictures, AHugePictureIsRefusedBeforeItsPixelsAreDecoded) {
    // A PNG whose header announces 9000 x 9000 pixels (324 MB decoded).
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR", 8);
    png += std::string("\0\0\x23\x28\0\0\x23\x28\x08\x06\0\0\0", 13);
    png += "\x6d\xd5\x72\xba";  // CRC
    png += std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12);  // where the pixels would begin
    auto decoded = decode_image(png);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "picture too large");
    // A real embedded picture still decodes, so the limit does not refuse ordinary pictures.
    EXPECT_TRUE(decode_image(*embedded_picture("sheng.jpg")).has_value());
}

TEST_F(Headless, APictureThatCannotBeLoadedShowsThePlaceholder) {
    TempDir dir;
    write_text(dir.path() / "not-a-picture.jpg", "plain text");
    // A missing file, a file that is not an image and an unsupported scheme must each still draw
    // something: the placeholder.
    for (const std::string& source : {"file://" + (dir.path() / "missing.jpg").string(),
                                      "file://" + (dir.path() / "not-a-picture.jpg").string(), std::string("ftp://x")}) {
        int vertices = 0;
        frame([&] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Counting vertices before and after the call isolates what
            // draw_picture_or_placeholder added to the window's list.
            const int before = list->VtxBuffer.Size;
            draw_picture_or_placeholder(source, 44, 60);
            vertices = list->VtxBuffer.Size - before;
        });
        EXPECT_GT(vertices, 0) << source;
    }
}

// The worker runs to completion in the caller here. It fetches "<address>/<id>/info.toml", stores
// Loaded or Unavailable under the id in the shared map and wakes the UI, four calls giving four
// repaints. A missing file, unparsable TOML and an unusable address all end as Unavailable; the
// last sends no request.
TEST(DeviceInfoFetchWorker, LoadsReadableInfoAndIsUnavailableOnAnyFailure) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    std::filesystem::create_directories(root.path() / "dl" / "good");
    std::filesystem::create_directories(root.path() / "dl" / "garbage");
    ASSERT_TRUE(write_file(root.path() / "dl" / "good" / "info.toml",
                           "status = \"Ổn định\"\nfeatures = [\"Wi-Fi\"]\nissues = []\n"
                           "[[versions]]\nversion = \"1.2\"\ndate = \"2025-03-01\"\nchanges = [\"Sửa lỗi\"]\n"));
    // Unclosed brackets make this TOML unparsable.
    ASSERT_TRUE(write_file(root.path() / "dl" / "garbage" / "info.toml", "status = [[[\n"));
    LoopbackServer server(root.path());
    auto infos = std::make_shared<Shared<std::map<std::string, DeviceInfoFetch>>>();
    int repaints = 0;
    auto ui = std::make_shared<UiContext>([&] { ++repaints; });
    const std::string address = server.base() + "/dl";

    // A frame after each, so that each request wakes the window anew.
    for (const char* id : {"good", "missing", "garbage"}) {
        device_info_fetch_worker(address, id, infos, ui);
        ui->begin_frame();
    }
    device_info_fetch_worker("not an address", "bad-address", infos, ui);

    auto& map = infos->value;
    ASSERT_TRUE(std::holds_alternative<info_fetch::Loaded>(map.at("good")));
    const auto& info = std::get<info_fetch::Loaded>(map.at("good")).info;
    EXPECT_EQ(info.status, "Ổn định");
    EXPECT_EQ(info.features, std::vector<std::string>{"Wi-Fi"});
    ASSERT_EQ(info.versions.size(), 1u);
    EXPECT_EQ(info.versions[0].changes, std::vector<std::string>{"Sửa lỗi"});
    EXPECT_TRUE(std::holds_alternative<info_fetch::Unavailable>(map.at("missing")));
    EXPECT_TRUE(std::holds_alternative<info_fetch::Unavailable>(map.at("garbage")));
    EXPECT_TRUE(std::holds_alternative<info_fetch::Unavailable>(map.at("bad-address")));
    EXPECT_EQ(repaints, 4);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/dl/good/info.toml", "/dl/missing/info.toml",
                                                           "/dl/garbage/info.toml"}));
}

// fetch_device_info returns the device's state and merges loaded info into the card it is given.
// The first call with a server enters Loading and starts a fetch in the background; later calls
// only read the state, as the single logged request shows.
TEST(DeviceInfoFetch, StartsOneFetchPerDeviceAndMergesOnceLoaded) {
    SKIP_ON_WINDOWS("the loopback server runs under python3, a Linux program Wine cannot start");
    TempDir root;
    std::filesystem::create_directories(root.path() / "pipa");
    ASSERT_TRUE(write_file(root.path() / "pipa" / "info.toml", "status = \"Beta\"\nissues = [\"Loa\"]\n"));
    LoopbackServer server(root.path());

    AppState app;
    GalleryCard card = card_named("Xiaomi Pad 6", "pipa");
    card.status = "Đang phát triển";
    card.features = {"Màn hình"};
    // No server: nothing is entered or started, the card is as it was.
    app.server = " \t";
    EXPECT_TRUE(std::holds_alternative<info_fetch::Unavailable>(fetch_device_info(app, card)));
    EXPECT_TRUE(app.device_infos->value.empty());

    // Without a "/dl" path the request goes to "/pipa/info.toml".
    app.server = server.base();
    GalleryCard first = card;
    EXPECT_TRUE(std::holds_alternative<info_fetch::Loading>(fetch_device_info(app, first)));
    // While the state is Loading, the card is left as it was.
    EXPECT_EQ(first.status, "Đang phát triển");
    DeviceInfoFetch state = info_fetch::Loading{};
    // Polls for up to 600 × 50 ms, that is 30 seconds, merging into a fresh copy each time so
    // nothing from an earlier call carries over.
    for (int i = 0; i < 600 && std::holds_alternative<info_fetch::Loading>(state); ++i) {
        std::this_thread::sleep_for(50ms);
        GalleryCard again = card;
        state = fetch_device_info(app, again);
    }
    ASSERT_TRUE(std::holds_alternative<info_fetch::Loaded>(state));
    GalleryCard merged = card;
    // A non-empty status replaces the card's, the server's empty features keep the card's own, and
    // the server's issues fill the empty list.
    fetch_device_info(app, merged);
    EXPECT_EQ(merged.status, "Beta");
    EXPECT_EQ(merged.features, std::vector<std::string>{"Màn hình"});  // the server's list is empty
    EXPECT_EQ(merged.issues, std::vector<std::string>{"Loa"});
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/pipa/info.toml"});  // fetched once
}

TEST(DeviceInfoFetch, AServerThatNeverAnswersKeepsLoadingWithoutBlockingTheCaller) {
    test::SilentServer silent;
    ASSERT_NE(silent.port(), 0);

    AppState app;
    app.server = "http://127.0.0.1:" + std::to_string(silent.port()) + "/dl";
    GalleryCard card = card_named("Xiaomi Pad 6", "pipa");
    // Ten calls 100 ms apart must each return Loading at once while the connection hangs, so the
    // caller is never held up.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(std::holds_alternative<info_fetch::Loading>(fetch_device_info(app, card)));
        std::this_thread::sleep_for(100ms);
    }
    // Closing the port breaks the waiting connection: the fetch ends as Unavailable.
    silent.close();
    DeviceInfoFetch state = info_fetch::Loading{};
    // Allows up to 30 seconds for the broken connection to end the fetch.
    for (int i = 0; i < 600 && std::holds_alternative<info_fetch::Loading>(state); ++i) {
        std::this_thread::sleep_for(50ms);
        state = fetch_device_info(app, card);
    }
    EXPECT_TRUE(std::holds_alternative<info_fetch::Unavailable>(state));
}

// Per these cases, up to 4 features sit at the floor of 138 and 5 features give 164. 3 issues
// alone give 190, so an issue row takes more height than a feature row. 7 features with 6 issues
// reach the cap of 320.
TEST(InfoWindow, ColumnHeightFollowsTheLongerListWithAFloorAndACap) {
    const std::tuple<std::size_t, std::size_t, float> cases[] = {
        {3, 1, 138}, {7, 6, 320}, {5, 0, 164}, {0, 0, 138}, {0, 3, 190}, {4, 2, 138},
    };
    for (const auto& [features, issues, h] : cases)
        EXPECT_FLOAT_EQ(info_column_height(features, issues), h) << features << " " << issues;
}

TEST_F(Headless, InfoWindowIs900WideWithVersionsAnd620Without) {
    GalleryCard card = card_named("Xiaomi Pad 6", "pipa", "SM8250");
    card.status = "Beta";
    card.systems = {"macOS", "Windows"};
    card.features = {"Wi-Fi", "Màn hình", "Âm thanh"};
    bool close = false;
    // The window as the main frame shows it, sized to its content.
    auto width = [&](const DeviceInfoFetch& state) {
        float w = 0;
        for (int i = 0; i < 3; ++i)
            frame([&] {
                // Padding of 24 on each side is the 48 added to the content widths checked below.
                begin_floating_window(FloatingWindow{"info", 24.0f, kFloatingShadow, true});
                draw_device_info_modal(card, state, close);
                w = ImGui::GetWindowSize().x;
                end_floating_window();
            });
        return w;
    };
    // Width depends only on whether there are versions: 620 without and 900 with, whatever the
    // fetch state or the other lists' lengths.
    EXPECT_FLOAT_EQ(width(info_fetch::Unavailable{}), 620 + 48);
    card.versions = {Version{"1.1", "2025-02-01", {"Sửa Wi-Fi", "Thêm âm thanh"}}, Version{"1.0", "", {}}};
    EXPECT_FLOAT_EQ(width(info_fetch::Loading{}), 900 + 48);
    // Nothing to list: still 900 wide with versions.
    card.systems.clear();
    card.features.clear();
    EXPECT_FLOAT_EQ(width(info_fetch::Loaded{}), 900 + 48);
    // A catalogue's long name and status wrap inside the window, which keeps its width.
    card.name = "Qualcomm Snapdragon 8 Gen 2 for Galaxy Reference Design Tablet With A Name Longer Than The Window "
                "Itself, Twice Over, In Every Language The Catalogue Knows Of";
    card.status = "Đang phát triển: mọi thứ trừ loa ngoài, camera, vân tay, NFC và sạc nhanh";
    EXPECT_FLOAT_EQ(width(info_fetch::Loaded{}), 900 + 48);
    card.versions.clear();
    EXPECT_FLOAT_EQ(width(info_fetch::Loaded{}), 620 + 48);
    // Nothing is clicked, so the close flag stays false.
    EXPECT_FALSE(close);
}

TEST_F(Headless, InfoWindowListsOfAnyLengthStayWithinTheRenderersLimitWithTheFooterBelow) {
    // The back end draws no list of 65,536 vertices or more (gui/toolkit/renderer.hpp).
    const auto largest_list = [] {
        int most = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) most = std::max(most, data->CmdLists[i]->VtxBuffer.Size);
        return most;
    };
    // Lists of up to 20,000 entries and 3,000 versions, with 2,000 systems, are drawn over eight
    // frames. The largest draw list across all frames must stay under 65,536 vertices, the count a
    // 16-bit index can address.
    const std::tuple<int, int, int> cases[] = {{1500, 1500, 0}, {20000, 20, 0}, {20000, 20000, 0}, {20000, 20000, 3000}};
    for (const auto& [features, issues, versions] : cases) {
        const std::string what = fmt::format("{} features, {} issues, {} versions", features, issues, versions);
        GalleryCard card = card_named("Xiaomi Pad 6", "pipa", "SM8250");
        for (int i = 0; i < features; ++i) card.features.push_back(fmt::format("Tính năng {} chạy được", i));
        // Issue texts grow by one letter per index up to 89, so the rows wrap at different widths.
        for (int i = 0; i < issues; ++i) card.issues.push_back(fmt::format("Lỗi {}: {}", i, std::string(i % 90, 'a')));
        for (int i = 0; i < versions; ++i)
            card.versions.push_back(Version{fmt::format("1.{}", i), "2025-01-01", {"Sửa", "Thêm một điều khá dài"}});
        card.systems.assign(2000, "macOS");
        bool close = false;
        ImRect button;
        float tint_bottom = 0, window_bottom = 0;
        int most = 0;
        for (int i = 0; i < 8; ++i) {
            frame([&] {
                begin_floating_window(FloatingWindow{"info", 24.0f, kFloatingShadow, true});
                draw_device_info_modal(card, info_fetch::Loaded{}, close);
                // The last item the window drew is read as the footer button, for the placement
                // checks below.
                button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                window_bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
                // At the end of the lists, from the fourth frame on.
                if (i >= 3) ImGui::SetScrollY(ImGui::GetScrollMaxY());
                // The bottom of the lists' tinted fills, as drawn.
                const ImU32 tints[] = {to_imu32(tinted_card_fill(palette::kSuccess)),
                                       to_imu32(tinted_card_fill(palette::kWarning))};
                tint_bottom = 0;
                // The tinted fills are found by their exact colour among this window's vertices;
                // their lowest point marks the end of the lists.
                for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer)
                    if (v.col == tints[0] || v.col == tints[1]) tint_bottom = std::max(tint_bottom, v.pos.y);
                end_floating_window();
            });
            most = std::max(most, largest_list());
        }
        EXPECT_LT(most, 65536) << what;
        // The footer, scrolled into view, comes 16 points below the longer list.
        EXPECT_GT(tint_bottom, 0) << what;
        // Half a point allows for rounding of positions.
        EXPECT_GE(button.Min.y, tint_bottom + 16 - 0.5f) << what;
        EXPECT_LE(button.Max.y, window_bottom) << what;
    }
}

TEST_F(Headless, InfoWindowVersionsOutOfViewTakeTheirPlace) {
    // Versions with and without dates (some long enough to wrap beside the chip), changes of one
    // and several lines: the list, drawn only where it is in view, is as long as drawn whole.
    GalleryCard card = card_named("Xiaomi Pad 6", "pipa", "SM8250");
    card.features = {"Wi-Fi"};
    for (int i = 0; i < 60; ++i) {
        // Every third version has no date, versions with i % 5 == 1 get a date long enough to
        // wrap, and version i has i % 4 changes, change c being 30·c characters longer.
        Version v{fmt::format("1.{}", i), i % 3 == 0 ? "" : "2025-01-01", {}};
        if (i % 5 == 1) v.date = "ngày phát hành còn chưa chắc chắn, có thể là đầu năm sau hoặc muộn hơn";
        for (int c = 0; c < i % 4; ++c) v.changes.push_back(fmt::format("Thay đổi {}{}", c, std::string(c * 30, 'x')));
        card.versions.push_back(v);
    }
    // Child windows are named after their parent, so the versions column is found by the
    // "/versions_" part of its name.
    const auto versions_area = [] {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find("/versions_") != std::string_view::npos) return w;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    bool close = false;
    float height = 0, reference = 0, width = 0;
    // Several frames let the modal and its versions column settle before the heights are compared.
    for (int i = 0; i < 4; ++i)
        frame([&] {
            begin_floating_window(FloatingWindow{"info", 24.0f, kFloatingShadow, true});
            draw_device_info_modal(card, info_fetch::Loaded{}, close);
            end_floating_window();
            if (ImGuiWindow* w = versions_area()) {
                height = w->ContentSize.y;
                width = w->Size.x;
            }
            // Every version drawn, as the column drew them before.
            if (width == 0) return;
            ImGui::BeginChild("reference", ImVec2(width, 300));
            ImGui::PushTextWrapPos(0.0f);
            for (std::size_t v = 0; v < card.versions.size(); ++v) {
                if (v > 0) vertical_space(8.0f);
                ImGui::PushID(static_cast<int>(v));
                draw_chip(fmt::format("v{}", card.versions[v].version), palette::kAccent);
                if (!card.versions[v].date.empty()) {
                    ImGui::SameLine();
                    styled_text(card.versions[v].date, Family::Proportional, kSmallSize, palette::kSecondary);
                }
                for (const auto& change : card.versions[v].changes) draw_bullet_row(change);
                ImGui::PopID();
            }
            ImGui::PopTextWrapPos();
            // The reference height is the extent of everything drawn in the child, from its start
            // to the furthest cursor position.
            reference = ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - ImGui::GetCurrentWindow()->DC.CursorStartPos.y;
            ImGui::EndChild();
        });
    // Over 1,500 points is far taller than the 300-point view, so versions out of view are part of
    // the comparison.
    EXPECT_GT(reference, 1500.0f);
    // Exact equality: the space kept for versions out of view must match what drawing them takes.
    EXPECT_EQ(height, reference);
}

TEST_F(Headless, GalleryChipsFilterAndTheHardwareButtonPicksTheCard) {
    AppState app;
    // Ids without embedded pictures: there are no textures without a screen.
    app.community = {Community{"k40", "Redmi K40", "SM8250", 3}, Community{"f4", "POCO F4", "SM8250", 2},
                     Community{"spacewar", "Nothing Phone", "SM7325", 1}};
    auto body = [&] { draw_device_gallery(app); };
    frame(body);
    // Two frames put the sizes measured in the first in place before clicking.
    frame(body);
    // The first chip row starts at the window's padding; "Tất cả 3" comes first, "Xiaomi 2" second.
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    // The brand chip lies past the first chip, whose width is its text plus frame padding on both
    // sides, and a 6-point gap; the click lands 10 points in. The y of 14 is half the 28-point
    // chip row.
    const float all_width = font(Family::Semibold, kSmallSize)->CalcTextSizeA(kSmallSize, FLT_MAX, 0, "Tất cả 3").x +
                            ImGui::GetStyle().FramePadding.x * 2;
    click(ImVec2(pad.x + all_width + 6 + 10, pad.y + 14), body);
    EXPECT_EQ(app.gallery.brand_filter, "Xiaomi");
    click(ImVec2(pad.x + 10, pad.y + 14), body);
    EXPECT_EQ(app.gallery.brand_filter, "");

    // The grid starts 16 points below the chips; a card's button is at its bottom, inside the margin.
    const float grid_top = pad.y + 28 + 16;
    // The page here is 1280 wide, so the card width comes from 1280 less both paddings.
    const float w = gallery_card_width(1280 - pad.x * 2);
    bool picked = false;
    // The button's height within the card is not computed, so clicks walk down the middle of the
    // second card in 4-point steps, from 60 to 160 below the grid's top, until a card is picked.
    for (float y = grid_top + 60; y < grid_top + 160 && !picked; y += 4) {
        click(ImVec2(pad.x + w + 16 + w / 2, y), body);  // second card
        picked = app.gallery.info_card.has_value();
    }
    ASSERT_TRUE(picked);
    // The picked card keeps its merged summary with the port count.
    EXPECT_EQ(app.gallery.info_card->id, "f4");
    EXPECT_EQ(app.gallery.info_card->summary, "Mã máy: f4 · 2 bản port");
}

TEST_F(Headless, ALongNameEndsInAnEllipsisInsteadOfWideningItsCard) {
    AppState app;
    for (int i = 0; i < 4; ++i)
        app.community.push_back(Community{"d" + std::to_string(i), "Phone " + std::to_string(i), "SoC", 1});
    // A 200-character name and id must end in an ellipsis: the furthest drawn position may pass
    // the window's work area by half a point at most.
    app.community[3].name = "Xiaomi " + std::string(200, 'W');
    app.community[3].id = std::string(200, 'w');
    float used = 0, right = 0;
    // Two frames, so the grid lays out with sizes from the first.
    for (int i = 0; i < 2; ++i)
        frame([&] {
            draw_device_gallery(app);
            used = ImGui::GetCurrentWindow()->DC.CursorMaxPos.x;
            right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
        });
    EXPECT_LE(used, right + 0.5f);
}

TEST_F(Headless, ALongSocStaysWithinItsCardAndTheFourthColumnWithinTheWindow) {
    AppState app;
    for (const char* id : {"a1", "a2", "a3", "a4"})
        app.community.push_back(Community{id, std::string("Samsung Galaxy S23 Ultra ") + id,
                                          "Qualcomm Snapdragon 8 Gen 2 for Galaxy", 1});
    ImGuiWindow* page = nullptr;
    // The page is captured inside the frame so its cursor extent can be read after drawing four
    // cards with long SoCs.
    auto body = [&] {
        page = ImGui::GetCurrentWindow();
        draw_device_gallery(app);
    };
    frame(body);
    frame(body);
    // The grid's right end is where the fourth card ends: no item reaches past the page.
    EXPECT_LE(page->DC.CursorMaxPos.x, page->ContentRegionRect.Max.x + 0.5f);
}
