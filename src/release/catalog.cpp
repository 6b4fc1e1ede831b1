/*
 * Reads the catalogue JSON with a streaming SAX handler instead of a tree, then rewrites its texts
 * into their shown form before returning it. The handler tracks four things: whether it is inside
 * the top-level object, the one entry being read, a flag for an open features/systems list, and a
 * depth counter for unknown members it is skipping. An entry is either an object, where each key
 * picks a field, or a positional array, where the n-th value fills the n-th key. Each entry is
 * stored when it closes. The device info TOML is parsed elsewhere and only has its texts converted
 * here.
 */
#include "release/catalog.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/text.hpp"
#include "release/toml_records.hpp"

namespace brenvik {
namespace {

using nlohmann::json;

// Entry keys in their positional order.
constexpr std::array<std::string_view, 7> kEntryKeys = {"name", "soc", "image", "custom", "status", "features",
                                                        "systems"};
// Field values index kEntryKeys and seen_; kSkip marks a value that is read but never kept, such
// as the value of an unknown member.
enum Field : int { kSkip = -1, kName, kSoc, kImage, kCustom, kStatus, kFeatures, kSystems };

// Streams the text so that a key repeated inside one entry is seen (a tree would keep only one).
class CatalogReader final : public nlohmann::json_sax<json> {
public:
    // Filled by end_entry; parse_catalog_json reads it only after sax_parse has returned true.
    Catalog catalog;
    // Message of the first refusal; it stays empty when the parse stopped without one.
    std::string error;

    // Every scalar callback goes through scalar(). Numbers and binary become Kind::Other, which no
    // field accepts, so they pass only while skipped or as the value of an unknown member.
    bool null() override { return scalar(Kind::Null, {}, false); }
    bool boolean(bool v) override { return scalar(Kind::Bool, {}, v); }
    bool number_integer(number_integer_t) override { return scalar(Kind::Other, {}, false); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Other, {}, false); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, {}, false); }
    bool string(string_t& v) override { return scalar(Kind::String, v, false); }
    bool binary(binary_t&) override { return scalar(Kind::Other, {}, false); }

    // The first object opens the catalogue. An object directly under it opens an entry. Inside an
    // entry, an object is allowed only as the value of an unknown member, and it then starts
    // skipping.
    bool start_object(std::size_t) override {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        if (in_list_) return fail("features/systems must hold only strings");
        if (!in_top_) return in_top_ = true;
        if (mode_ == Mode::None) return begin_entry(Mode::Object);
        if (!next_field()) return false;
        if (field_ == kSkip) return skip_depth_ = 1, true;
        return fail(fmt::format("`{}` cannot be an object", kEntryKeys[field_]));
    }

    // An array at entry level selects the positional form: ["Board", "rk3588", null, false, "ok",
    // ["wifi"], []] fills name, soc, image (cleared), custom, status, features and systems in that
    // order.
    bool start_array(std::size_t) override {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        if (in_list_) return fail("features/systems must hold only strings");
        if (!in_top_) return fail("the catalogue must be a JSON object");
        if (mode_ == Mode::None) return begin_entry(Mode::Array);
        if (!next_field()) return false;
        if (field_ == kSkip) return skip_depth_ = 1, true;
        // Only features and systems take a list; in_list_ then sends the following strings to them
        // until end_array.
        if (field_ == kFeatures || field_ == kSystems) return in_list_ = true;
        return fail(fmt::format("`{}` cannot be an array", kEntryKeys[field_]));
    }

    // Outside an entry, a key is the id of the entry that follows; inside one, it selects the
    // field, or kSkip when it names none of kEntryKeys.
    bool key(string_t& k) override {
        if (skip_depth_ > 0) return true;
        if (mode_ == Mode::None) {
            id_ = k;
            return true;
        }
        field_ = kSkip;
        for (std::size_t i = 0; i < kEntryKeys.size(); ++i)
            if (kEntryKeys[i] == k) field_ = static_cast<int>(i);
        // A known key written twice refuses the text; members the entry does not know are skipped
        // unread, however often they appear.
        if (field_ != kSkip && seen_[static_cast<std::size_t>(field_)])
            return fail(fmt::format("duplicate key `{}` in entry `{}`", k, id_));
        if (field_ != kSkip) seen_[static_cast<std::size_t>(field_)] = true;
        return true;
    }

    // When neither a skipped value nor an entry object is open, this is the catalogue's own object
    // closing.
    bool end_object() override {
        if (skip_depth_ > 0) return --skip_depth_, true;
        if (mode_ == Mode::Object) return end_entry();
        in_top_ = false;
        return true;
    }

    // The order matters: a skipped array closes first, then a features/systems list, and only then
    // a positional entry.
    bool end_array() override {
        if (skip_depth_ > 0) return --skip_depth_, true;
        if (in_list_) return in_list_ = false, true;
        return end_entry();
    }

    // Records the library's message only when no refusal message is set yet; returning false ends
    // the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (error.empty()) error = e.what();
        return false;
    }

private:
    enum class Mode { None, Object, Array };
    enum class Kind { Null, Bool, String, Other };

    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }

    // Resets all per-entry state, so fields, seen keys and the position never carry over from the
    // previous entry.
    bool begin_entry(Mode mode) {
        mode_ = mode;
        entry_ = CatalogEntry{};
        seen_ = {};
        position_ = 0;
        field_ = kSkip;
        return true;
    }

    bool end_entry() {
        catalog.insert_or_assign(id_, std::move(entry_));
        mode_ = Mode::None;
        return true;
    }

    // In the positional form every value takes the next key; in the object form the key chose it.
    bool next_field() {
        if (mode_ != Mode::Array) return true;
        // position_ reaches 7 after systems, so an eighth value is refused here before its type is
        // looked at.
        if (position_ >= kEntryKeys.size()) return fail(fmt::format("entry `{}` has more than 7 values", id_));
        field_ = static_cast<int>(position_++);
        return true;
    }

    // text matters only for Kind::String and flag only for Kind::Bool; the callbacks pass empty
    // text or false otherwise.
    bool scalar(Kind kind, const std::string& text, bool flag) {
        if (skip_depth_ > 0) return true;
        if (in_list_) {
            if (kind != Kind::String) return fail("features/systems must hold only strings");
            (field_ == kFeatures ? entry_.features : entry_.systems).push_back(text);
            return true;
        }
        if (!in_top_) return fail("the catalogue must be a JSON object");
        // A scalar directly under the catalogue, where an entry belongs, is refused and named by
        // the id just read.
        if (mode_ == Mode::None) return fail(fmt::format("entry `{}` must be an object or an array", id_));
        if (!next_field()) return false;
        // A kind the field does not accept breaks out of the switch to the shared wrong-type error
        // below.
        switch (field_) {
            case kSkip: return true;
            case kName:
            case kSoc:
            case kStatus:
                if (kind != Kind::String) break;
                (field_ == kName ? entry_.name : field_ == kSoc ? entry_.soc : entry_.status) = text;
                return true;
            case kImage:
                // image is the only field that takes null, which leaves it unset.
                if (kind == Kind::Null) {
                    entry_.image.reset();
                    return true;
                }
                if (kind != Kind::String) break;
                entry_.image = text;
                return true;
            case kCustom:
                if (kind != Kind::Bool) break;
                entry_.custom = flag;
                return true;
            // features and systems land here when they are given a scalar instead of a list.
            default: break;
        }
        return fail(fmt::format("`{}` of entry `{}` has the wrong type", kEntryKeys[field_], id_));
    }

    bool in_top_ = false;
    Mode mode_ = Mode::None;
    std::string id_;
    CatalogEntry entry_;
    // Reset by begin_entry, so the same key may appear once in each of several entries.
    std::array<bool, kEntryKeys.size()> seen_{};  // known keys of the entry read so far
    std::size_t position_ = 0;
    int field_ = kSkip;
    bool in_list_ = false;
    // Depth inside a skipped value; while it is above zero, every callback is accepted and
    // ignored.
    int skip_depth_ = 0;
};

// Rewrites a text in place into its shown form; the vector overload does this for each element.
void make_shown(std::string& text) { text = shown_server_text(text); }

void make_shown(std::vector<std::string>& texts) {
    for (auto& text : texts) make_shown(text);
}

}  // namespace

std::expected<Catalog, std::string> parse_catalog_json(std::string_view text) {
    // The JSON library passes over a leading byte-order mark; the catalogue admits only white
    // space before its object.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("the catalogue must be a JSON object"));
    CatalogReader reader;
    bool ok = false;
    try {
        // A false result means a callback refused the text (error is set) or the library found a
        // syntax error.
        ok = json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // A failure that left no message gets a generic one.
    if (!ok) return std::unexpected(reader.error.empty() ? std::string("invalid catalogue") : reader.error);
    // A new catalogue is built because the ids are keys and change when shown; image is kept
    // exactly as read.
    Catalog shown;
    for (auto& [id, entry] : reader.catalog) {
        make_shown(entry.name);
        make_shown(entry.soc);
        make_shown(entry.status);
        make_shown(entry.features);
        make_shown(entry.systems);
        shown.insert_or_assign(shown_server_text(id), std::move(entry));
    }
    return shown;
}

std::expected<DeviceInfo, std::string> parse_device_info(std::string_view text) {
    auto info = parse_device_info_toml(text);
    // The TOML error text is converted line by line, just like the fields below.
    if (!info) return std::unexpected(shown_server_lines(info.error()));
    make_shown(info->status);
    make_shown(info->features);
    make_shown(info->issues);
    for (Version& v : info->versions) {
        make_shown(v.version);
        make_shown(v.date);
        make_shown(v.changes);
    }
    return info;
}

}  // namespace brenvik
