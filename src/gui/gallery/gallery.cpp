// Supported-devices gallery: every device the program knows of as a card, with brand chips and
// the search text as filters. The cards are kept between frames and built again (off the window
// thread, see gui/gallery_card_list.hpp) when what they are made of changed.
#include "gui/gallery/gallery.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/gallery/info_window.hpp"
#include "gui/toolkit/device_pictures.hpp"
#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/layout.hpp"
#include "gui/toolkit/widgets.hpp"
#include "platform/text.hpp"
#include "platform/url_reference.hpp"
#include "release/server.hpp"

namespace brenvik::gui {
namespace {

// Status text for a profile or catalogue entry whose own status is empty, and the status of every
// community card.
constexpr std::string_view kInDevelopment = "Đang phát triển";
constexpr std::string_view kOtherBrands = "Khác";
constexpr Rgba kSoftAccentFill{12, 8, 26, 26};
// Narrower than this, a SoC chip would show little more than its ellipsis.
constexpr float kShortestSocChip = 56.0f;

// Card for a catalogue entry that no profile or community card claimed: an empty name falls back
// to the id, an empty status to kInDevelopment, and the colour is always the warning one. A
// picture is set only when the server gave an API base and the entry names an image; otherwise
// `picture` stays unset and the drawing shows a placeholder.
GalleryCard catalog_only_card(const std::string& id, const CatalogEntry& entry,
                              const std::optional<std::string>& api_base) {
    GalleryCard card;
    card.id = id;
    card.name = entry.name.empty() ? id : entry.name;
    card.soc = entry.soc;
    card.status = entry.status.empty() ? std::string(kInDevelopment) : entry.status;
    card.status_color = palette::kWarning;
    card.summary = fmt::format("Mã máy: {}", id);
    if (api_base && entry.image) card.picture = append_url_text(*api_base, *entry.image);
    card.features = entry.features;
    card.systems = entry.systems;
    return card;
}


// Only the profile whose id equals the ready marker reads "Sẵn sàng tải" in the success colour;
// merge_info later relies on that colour to keep this text. Systems follow device.os in order,
// each shown by its entry in os_names, or as the raw key when it has none.
GalleryCard profile_card(const Device& device, const std::optional<std::string>& ready) {
    GalleryCard card;
    card.id = device.id;
    card.name = device.name;
    card.soc = device.soc;
    if (ready && *ready == device.id) {
        card.status = "Sẵn sàng tải";
        card.status_color = palette::kSuccess;
    } else {
        card.status = device.status.empty() ? std::string(kInDevelopment) : device.status;
        card.status_color = palette::kWarning;
    }
    card.summary = fmt::format("Mã máy: {}", device.id);
    card.picture = picture_source_of_profile(device);
    for (const auto& os : device.os) {
        auto name = device.os_names.find(os);
        card.systems.push_back(name != device.os_names.end() ? name->second : os);
    }
    card.features = device.features;
    card.issues = device.issues;
    card.versions = device.versions;
    return card;
}

GalleryCard community_card(const Community& entry) {
    GalleryCard card;
    card.id = entry.id;
    card.name = entry.name;
    card.soc = entry.soc;
    card.status = kInDevelopment;
    card.status_color = palette::kWarning;
    card.summary = fmt::format("Mã máy: {} · {} bản port", entry.id, entry.ports);
    std::string file = entry.id + ".jpg";
    if (embedded_picture(file)) card.picture = "bytes://" + file;
    return card;
}

// Features and systems come from the catalogue only when the card has neither, so a card with
// either keeps both of its own. Only a custom entry overrides the name, SoC and picture, and an
// empty name or SoC in it leaves the card's value.
void merge_catalog_entry(GalleryCard& card, const CatalogEntry& entry, const std::optional<std::string>& api_base) {
    if (card.systems.empty() && card.features.empty()) {
        card.features = entry.features;
        card.systems = entry.systems;
    }
    if (!entry.custom) return;
    if (!entry.name.empty()) card.name = entry.name;
    if (!entry.soc.empty()) card.soc = entry.soc;
    // A picture that would come from another server leaves the placeholder.
    if (api_base && entry.image) card.picture = append_url_text(*api_base, *entry.image);
}

// Plain byte search with no case folding; callers lower both sides first.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A pill button of the brand row; selected chips are filled with the accent.
bool brand_chip(const std::string& label, bool selected) {
    FontScope font(Family::Semibold, kSmallSize);
    const Rgba fill = selected ? palette::kAccent : palette::kCard;
    const Rgba text = selected ? palette::kCard : palette::kText;
    return styled_button(label.c_str(), ButtonStyle{text, fill, fill, fill, 255.0f}, ImVec2(0, 28.0f));
}

// The row of brand chips, wrapping onto further lines.
void draw_brand_row(AppState& app, std::size_t total, const std::vector<BrandCount>& brands) {
    // Line breaks are predicted before drawing, so each chip's width is measured in the same font
    // brand_chip draws with. For example, with left 0, right 300, gap 6 and chips 100 wide, the
    // chips end at 100 and 206, and a third would end at 312, so it starts a new line.
    const float gap = 6.0f;
    const float left = ImGui::GetCursorScreenPos().x;
    const float right = left + ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gap, gap));
    std::optional<float> line_end;  // right end of the last chip on the current line
    // `line_end` is empty before the first chip, which forces it to the start of the line.
    auto chip = [&](const std::string& brand, std::string_view label, std::size_t count) {
        std::string text = fmt::format("{} {}", label, count);
        float width;
        {
            FontScope font(Family::Semibold, kSmallSize);
            width = ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
        }
        if (line_end && *line_end + gap + width <= right) {
            ImGui::SameLine(0, gap);
            line_end = *line_end + gap + width;
        } else {
            line_end = left + width;
        }
        ImGui::PushID(brand.c_str());
        // Clicking sets the filter to the chip's brand; the "Tất cả" chip stores an empty brand,
        // which filter_card_keys treats as no brand filter. The ID push keeps the buttons apart,
        // since their labels include counts.
        if (brand_chip(text, brand == app.gallery.brand_filter)) app.gallery.brand_filter = brand;
        ImGui::PopID();
    };
    chip("", "Tất cả", total);
    for (const auto& b : brands) chip(b.brand, b.brand, b.count);
    ImGui::PopStyleVar();
    vertical_space(16.0f);
}

// One card `w` wide; `spacing` is the style's item spacing for its content.
void draw_gallery_card(AppState& app, const GalleryCard& card, float w, ImVec2 spacing) {
    // The frame's margin is 14 on each side, so its content and the button both get `w - 28`
    // points, the card's width less both margins.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    AreaRightEdge edge(start.x + w);
    begin_frame(white_card(Margin::all(14.0f)), ImVec2(w - 28.0f, 0));
    // The grid runs with 16 by 0 item spacing; the card restores the style's own spacing for its
    // content and pops it again at the end.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);
    draw_picture_or_placeholder(card.picture, 44.0f, 60.0f);
    ImGui::SameLine();
    ImGui::BeginGroup();
    {
        FontScope font(Family::Semibold, kBodySize);
        ellipsis_text(card.name, palette::kText, ImGui::GetContentRegionAvail().x);
    }
    // Only the first entry of `versions` is shown on the card, in the success colour, matching the
    // first chip of the info window.
    if (!card.versions.empty()) {
        styled_text(fmt::format("v{}", card.versions.front().version), Family::Semibold, kBodySize, palette::kSuccess);
        ImGui::SameLine();
    }
    {
        FontScope font(Family::Proportional, kSmallSize);
        ellipsis_text(card.summary, palette::kSecondary, ImGui::GetContentRegionAvail().x);
    }
    vertical_space(2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    if (!card.soc.empty()) {
        // The chips stay within the card: a long SoC ends in an ellipsis to leave the status chip
        // its text, or takes the row alone and the status chip goes below it.
        const float room = ImGui::GetContentRegionAvail().x - 4.0f - chip_width(card.status);
        const bool beside = room >= kShortestSocChip;
        {
            std::optional<AreaRightEdge> edge;
            if (beside) edge.emplace(ImGui::GetCursorScreenPos().x + room);
            draw_chip(card.soc, palette::kAccent);
        }
        if (beside) ImGui::SameLine();
    }
    draw_chip(card.status, card.status_color);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    vertical_space(10.0f);
    {
        FontScope font(Family::Semibold, kSmallSize);
        const ButtonStyle soft{palette::kAccent, kSoftAccentFill, palette::kAccentTint, palette::kAccentTint, 10.0f};
        // The whole card is copied into `info_card`, so the info window does not depend on the
        // list, which may be rebuilt while the window is open.
        if (styled_button("Phần cứng", soft, ImVec2(w - 28.0f, 30.0f))) app.gallery.info_card = card;
    }
    ImGui::PopStyleVar();
    end_frame();
}

void draw_grid(AppState& app, const std::vector<const GalleryCard*>& cards) {
    // Four cards per row; the grid's 16-point horizontal spacing is what gallery_card_width
    // subtracts.
    const float w = gallery_card_width(ImGui::GetContentRegionAvail().x);
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(16.0f, 0.0f));
    // Ceiling division: 9 cards give (9 + 3) / 4 = 3 rows, and the last row holds one card.
    const int rows = static_cast<int>((cards.size() + 3) / 4);
    // Rows have one height (every card has the same layout), so only the visible ones are drawn.
    ImGuiListClipper clipper;
    // No row height is given, so the clipper measures it from the first row it draws; this only
    // works because every row has the same height.
    clipper.Begin(rows);
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const std::size_t first = static_cast<std::size_t>(row) * 4;
            for (std::size_t i = first; i < std::min(cards.size(), first + 4); ++i) {
                if (i > first) ImGui::SameLine();
                // IDs are indexed by position in the shown list, so the otherwise identical "Phần
                // cứng" buttons stay distinct.
                ImGui::PushID(static_cast<int>(i));
                draw_gallery_card(app, *cards[i], w, spacing);
                ImGui::PopID();
            }
            // The grid's vertical spacing is 0, so this dummy supplies the 16-point gap under each
            // row.
            ImGui::Dummy(ImVec2(0, 16.0f));
        }
    }
    clipper.End();
    ImGui::PopStyleVar();
}

}  // namespace

std::string brand_of_name(std::string_view name) {
    // The first word ends at a space, '(' or '/'; find_first_of gives npos when there is none, and
    // the min then keeps the whole name. For example, "Redmi Pad 6" gives "redmi" and maps to
    // "Xiaomi", while a word missing from the table keeps its own letters through upper_first.
    std::string_view word = name.substr(0, std::min(name.size(), name.find_first_of(" (/")));
    word = trim(word);
    if (word.empty()) return {};
    const std::string key = to_lower(word);
    // Built once. The transparent comparator lets the lowered key be looked up without converting
    // it again.
    static const std::map<std::string, std::string, std::less<>> kBrands = {
        {"redmi", "Xiaomi"}, {"poco", "Xiaomi"}, {"mi", "Xiaomi"}, {"galaxy", "Samsung"},
        {"moto", "Motorola"}, {"bbk", "BBK/EEBBK"}, {"lg", "LG"},     {"zte", "ZTE"},
        {"ayn", "AYN"},      {"oppo", "OPPO"},   {"qemu", "QEMU"},
    };
    if (auto it = kBrands.find(key); it != kBrands.end()) return it->second;
    return upper_first(word);
}

// `pos` is advanced by the caller's reference, so repeated calls walk the catalogue once in its
// own order, skipping every id in `taken`.
std::optional<GalleryCard> next_catalog_only_entry(const Catalog& catalog, Catalog::const_iterator& pos,
                                                   const std::unordered_set<std::string_view>& taken,
                                                   const std::optional<std::string>& api_base) {
    while (pos != catalog.end() && taken.contains(pos->first)) ++pos;
    if (pos == catalog.end()) return std::nullopt;
    auto card = catalog_only_card(pos->first, pos->second, api_base);
    ++pos;
    return card;
}

// The index is shared, so it is read under its mutex. The result is empty while the index is not
// loaded, when it has no build, or when `selected_profile` is out of range.
std::optional<std::string> ready_marker(AppState& app) {
    std::lock_guard lock(app.index->mutex);
    const auto* loaded = std::get_if<index_fetch::Loaded>(&app.index->value);
    if (!loaded || loaded->index.build.empty() || app.selected_profile >= app.profiles.size()) return std::nullopt;
    return app.profiles[app.selected_profile].id;
}

// CardSources holds its lists by value, so building it copies the profiles and community list; a
// builder on another thread then touches only the shared catalogue handle, under its lock.
CardSources card_sources(AppState& app) {
    return CardSources{app.profiles, app.community, app.catalog, app.server, ready_marker(app)};
}

// The string_views in `ids` point into the Device and Community objects of `sources`, so they stay
// valid only while `sources` lives. Profile and community cards keep their own order and are not
// deduplicated against each other; `ids` only keeps catalogue-only cards from repeating them.
std::vector<GalleryCard> build_gallery_cards(const CardSources& sources) {
    std::vector<GalleryCard> cards;
    cards.reserve(sources.profiles.size() + sources.community.size());
    std::unordered_set<std::string_view> ids;
    for (const auto& device : sources.profiles) {
        cards.push_back(profile_card(device, sources.ready));
        ids.insert(device.id);
    }
    for (const auto& entry : sources.community) {
        cards.push_back(community_card(entry));
        ids.insert(entry.id);
    }
    if (!sources.catalog) return cards;

    Catalog catalog;
    {
        std::lock_guard lock(sources.catalog->mutex);
        catalog = sources.catalog->value;
    }
    std::optional<std::string> api_base;
    // With no API base, neither catalogue-only cards nor custom entries get a picture.
    if (auto base = api_base_url(sources.server)) api_base = std::move(*base);

    for (auto& card : cards)
        if (auto it = catalog.find(card.id); it != catalog.end()) merge_catalog_entry(card, it->second, api_base);

    // Merging runs before the catalogue-only cards are appended, and only those appended cards are
    // sorted. Sorting is by name in byte order, and being stable, equal names keep their catalogue
    // order.
    const std::size_t first_catalog_only = cards.size();
    auto pos = catalog.cbegin();
    while (auto card = next_catalog_only_entry(catalog, pos, ids, api_base)) cards.push_back(std::move(*card));
    std::stable_sort(cards.begin() + static_cast<std::ptrdiff_t>(first_catalog_only), cards.end(),
                     [](const GalleryCard& a, const GalleryCard& b) { return a.name < b.name; });
    return cards;
}

std::vector<GalleryCard> build_gallery_cards(AppState& app) {
    auto cards = build_gallery_cards(card_sources(app));
    merge_device_infos(app, cards);
    return cards;
}

void merge_device_infos(AppState& app, std::vector<GalleryCard>& cards) {
    // Profile cards come first, one per profile, so the first min(profiles, cards) cards are
    // exactly the profile cards.
    for (std::size_t i = 0; i < std::min(app.profiles.size(), cards.size()); ++i) fetch_device_info(app, cards[i]);
}

std::map<std::string, std::size_t> count_brands(const std::vector<GalleryCard>& cards) {
    std::map<std::string, std::size_t> counts;
    // Keyed by brand_of_name, so a card with an empty name counts under the empty brand.
    for (const auto& card : cards) ++counts[brand_of_name(card.name)];
    return counts;
}

// Brands of a single card are folded into one "Khác" entry at the end. For example, {AYN:1,
// Samsung:2, Xiaomi:5, ZTE:1} gives Xiaomi 5, Samsung 2, Khác 2.
std::vector<BrandCount> brand_list(const std::map<std::string, std::size_t>& counts) {
    std::vector<BrandCount> list;
    std::size_t others = 0;
    for (const auto& [brand, count] : counts) {
        if (count >= 2) list.push_back({brand, count});
        else others += count;
    }
    // The map is in byte order already, so a stable sort by count keeps ties by brand text.
    std::ranges::stable_sort(list, [](const BrandCount& a, const BrandCount& b) { return a.count > b.count; });
    if (others > 0) list.push_back({std::string(kOtherBrands), others});
    return list;
}

std::vector<CardKey> card_keys(const std::vector<GalleryCard>& cards, const std::map<std::string, std::size_t>& counts) {
    std::vector<CardKey> keys;
    keys.reserve(cards.size());
    for (const auto& card : cards) {
        std::string brand = brand_of_name(card.name);
        auto it = counts.find(brand);
        // This folds brands the same way brand_list does, so choosing the "Khác" chip keeps
        // exactly the cards it counted.
        if (it == counts.end() || it->second < 2) brand = kOtherBrands;
        keys.push_back(CardKey{to_lower(card.name), card.id, to_lower(card.soc), std::move(brand)});
    }
    return keys;
}

// An empty brand filter or an empty query lets everything through on that test. A card is kept
// when the query appears in its name, its id or its SoC.
std::vector<std::size_t> filter_card_keys(const std::vector<CardKey>& keys, std::string_view brand_filter,
                                          std::string_view search_text) {
    // Typed text may hold anything, even bytes that are not UTF-8 (they match nothing).
    const std::string query = to_lower(trim(decode_utf8_lossy(search_text)));
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const CardKey& key = keys[i];
        if (!brand_filter.empty() && key.brand != brand_filter) continue;
        if (!query.empty() && !contains(key.name, query) && !contains(key.id, query) && !contains(key.soc, query))
            continue;
        kept.push_back(i);
    }
    return kept;
}

std::vector<const GalleryCard*> filter_cards(const std::vector<GalleryCard>& cards,
                                             const std::map<std::string, std::size_t>& counts,
                                             std::string_view brand_filter, std::string_view search_text) {
    std::vector<const GalleryCard*> kept;
    // The pointers point into `cards`, so they stay valid only until that vector is changed or
    // rebuilt.
    for (std::size_t i : filter_card_keys(card_keys(cards, counts), brand_filter, search_text)) kept.push_back(&cards[i]);
    return kept;
}

// 48 is three 16-point gaps; for example, 1000 available gives floor(952 × 0.25) = 238.
float gallery_card_width(float available) { return std::floor((available - 48.0f) * 0.25f); }

void draw_device_gallery(AppState& app) {
    // update runs before drawing, so the chips and the grid use this frame's cards and filter. The
    // "Tất cả" count is the total of all cards, not of the shown ones.
    const GalleryCards& cards = app.gallery_cards.update(app);
    draw_brand_row(app, cards.all.size(), cards.brands);
    if (cards.shown.empty()) {
        colored_text("Không có máy nào khớp.", palette::kSecondary);
        return;
    }
    draw_grid(app, cards.shown);
}

}  // namespace brenvik::gui
