#pragma once
// Maps TOML documents onto the program's records. toml++ parses; one description per record type
// (its name, fields in declaration order, presence of each field, unknown-key policy) drives the
// reading, and every failure becomes one error text in the five-line rendered layout:
//
//   TOML parse error at line 3, column 7
//     |
//   3 | os = "27"
//     |       ^^^^
//   invalid type: string "27", expected a sequence
//
// Usage: specialise `Describe<R>` with a `static const RecordDesc<R>& get()` built from
// `required`/`empty`/`none` fields, then call `read_toml<R>(text)`.
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <toml++/toml.h>

#include "profiles/records.hpp"
#include "profiles/toml_scan.hpp"

namespace brenvik::toml_read {

// nothing: the value was read
using Result = std::optional<Error>;

// The text being read, for turning toml++ positions into byte spans and rendering errors.
class Source {
public:
    Source(std::string_view text, const toml::table* root) : text_(text), root_(root) { index_lines(); }
    Span span_of(const toml::node& node) const;
    Span span_of(const toml::key& key) const;
    Span span_at(toml::source_position pos, std::size_t length) const;
    std::string render(const Error& error) const;
    std::string_view text() const { return text_; }

private:
    void index_lines();
    std::size_t offset_of(toml::source_position pos) const;
    std::string_view text_;
    const toml::table* root_;
    std::vector<std::size_t> line_starts_;
};

enum class Presence { required, empty, none };
enum class UnknownKeys { skip, reject };

template <class R>
struct FieldDesc {
    std::string_view key;
    Presence presence;
    std::function<Result(const Source&, const toml::node&, R&)> read;
    std::function<void(R&)> clear;  // gives the field its empty value
};

template <class R>
struct RecordDesc {
    std::string_view name;  // "Device": texts say "struct Device"
    UnknownKeys unknown;
    std::vector<FieldDesc<R>> fields;
};

// Specialise for every record type that is read from TOML.
template <class R>
struct Describe;

template <class R>
concept Described = requires { Describe<R>::get(); };

// ---- error texts shared by all readers ----
std::string found_text(const toml::node& node);  // "string \"x\"", "integer `5`", "map", ...
Error invalid_type(const Source& src, const toml::node& node, std::string_view expected);
std::string expected_fields_text(const std::vector<std::string_view>& keys);
std::string positional_text(std::string_view name, std::size_t field_count);

// Table entries in the order they were written.
std::vector<std::pair<const toml::key*, const toml::node*>> written_order(const toml::table& table);

// Private key under which a date-time is seen when a record is expected.
inline constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";
bool is_datetime(const toml::node& node);

// ---- value readers ----
Result read_value(const Source& src, const toml::node& node, std::string& out);
Result read_value(const Source& src, const toml::node& node, std::int64_t& out);
Result read_value(const Source& src, const toml::node& node, std::uint32_t& out);
Result read_value(const Source& src, const toml::node& node, std::uint64_t& out);
Result read_value(const Source& src, const toml::node& node, TextMap& out);

template <Described R>
Result read_value(const Source& src, const toml::node& node, R& out);

template <class T>
Result read_value(const Source& src, const toml::node& node, std::vector<T>& out) {
    const toml::array* arr = node.as_array();
    if (!arr) return invalid_type(src, node, "a sequence");
    std::vector<T> values;
    values.reserve(arr->size());
    for (const toml::node& element : *arr) {
        T value{};
        if (auto err = read_value(src, element, value)) return err;
        values.push_back(std::move(value));
    }
    out = std::move(values);
    return std::nullopt;
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class V>
FieldDesc<R> make_field(std::string_view key, Presence presence, V R::*member) {
    return FieldDesc<R>{
        key, presence,
        [member](const Source& src, const toml::node& node, R& record) -> Result {
            if constexpr (is_optional<V>::value) {
                typename V::value_type value{};
                if (auto err = read_value(src, node, value)) return err;
                record.*member = std::move(value);
                return std::nullopt;
            } else {
                return read_value(src, node, record.*member);
            }
        },
        [member](R& record) { record.*member = V{}; }};
}

template <class R, class V>
FieldDesc<R> required(std::string_view key, V R::*member) {
    return make_field(key, Presence::required, member);
}
template <class R, class V>
FieldDesc<R> empty(std::string_view key, V R::*member) {
    return make_field(key, Presence::empty, member);
}
template <class R, class V>
FieldDesc<R> none(std::string_view key, std::optional<V> R::*member) {
    return make_field(key, Presence::none, member);
}

namespace detail {

Error with_key(Error error, std::string_view key);

template <class R>
std::vector<std::string_view> field_keys(const RecordDesc<R>& desc) {
    std::vector<std::string_view> keys;
    for (const auto& f : desc.fields) keys.push_back(f.key);
    return keys;
}

template <class R>
Result finish_fields(const RecordDesc<R>& desc, const std::vector<bool>& set, Span table_span, R& out) {
    for (std::size_t i = 0; i < desc.fields.size(); ++i) {
        if (set[i]) continue;
        const auto& f = desc.fields[i];
        if (f.presence == Presence::required)
            return Error{"missing field `" + std::string(f.key) + "`", table_span, {}};
        if (f.presence == Presence::empty) f.clear(out);
    }
    return std::nullopt;
}

template <class R>
Result read_table_form(const Source& src, const toml::table& table, const RecordDesc<R>& desc, R& out) {
    std::vector<bool> set(desc.fields.size(), false);
    for (const auto& [key, value] : written_order(table)) {
        const std::string_view name = key->str();
        std::size_t i = 0;
        while (i < desc.fields.size() && desc.fields[i].key != name) ++i;
        if (i == desc.fields.size()) {
            if (desc.unknown == UnknownKeys::skip) continue;
            return Error{"unknown field `" + std::string(name) + "`, expected " + expected_fields_text(field_keys(desc)),
                         src.span_of(*key), {}};
        }
        if (set[i]) return Error{"duplicate field `" + std::string(name) + "`", src.span_of(*key), {}};
        if (auto err = desc.fields[i].read(src, *value, out)) return with_key(std::move(*err), name);
        set[i] = true;
    }
    return finish_fields(desc, set, src.span_of(table), out);
}

template <class R>
Result read_positional(const Source& src, const toml::array& arr, const RecordDesc<R>& desc, R& out) {
    for (std::size_t i = 0; i < desc.fields.size(); ++i) {
        const auto& f = desc.fields[i];
        if (i < arr.size()) {
            if (auto err = f.read(src, *arr.get(i), out)) return err;
        } else if (f.presence == Presence::empty) {
            f.clear(out);
        } else {
            return Error{"invalid length " + std::to_string(i) + ", expected " +
                             positional_text(desc.name, desc.fields.size()),
                         src.span_of(arr), {}};
        }
    }
    return std::nullopt;
}

// A date-time where a record is expected reads as a table holding only the private key.
template <class R>
Result read_datetime_form(const Source& src, const toml::node& node, const RecordDesc<R>& desc, R& out) {
    if (desc.unknown == UnknownKeys::reject)
        return Error{"unknown field `" + std::string(kDatetimeKey) + "`, expected " +
                         expected_fields_text(field_keys(desc)),
                     src.span_of(node), {}};
    std::vector<bool> set(desc.fields.size(), false);
    return finish_fields(desc, set, src.span_of(node), out);
}

}  // namespace detail

template <Described R>
Result read_value(const Source& src, const toml::node& node, R& out) {
    const RecordDesc<R>& desc = Describe<R>::get();
    R value{};
    Result err;
    if (const toml::table* t = node.as_table())
        err = detail::read_table_form(src, *t, desc, value);
    else if (const toml::array* a = node.as_array())
        err = detail::read_positional(src, *a, desc, value);
    else if (is_datetime(node))
        err = detail::read_datetime_form(src, node, desc, value);
    else
        err = invalid_type(src, node, "struct " + std::string(desc.name));
    if (err) return err;
    out = std::move(value);
    return std::nullopt;
}

// Parses `text` and reads its top-level table as an R. The error is the rendered text.
template <Described R>
std::expected<R, std::string> read_toml(std::string_view text);

namespace detail {
// Parses; on a syntax error returns the rendered error text.
std::expected<toml::table, std::string> parse_document(std::string_view text);
}  // namespace detail

// A whole TOML text as a tree, for code that works on the document itself rather than on a
// record (the payload's boot menu). On a syntax error: the rendered error text.
inline std::expected<toml::table, std::string> parse_toml_document(std::string_view text) {
    return detail::parse_document(text);
}

template <Described R>
std::expected<R, std::string> read_toml(std::string_view text) {
    auto doc = detail::parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    Source src(text, &*doc);
    R value{};
    if (auto err = read_value(src, *doc, value)) return std::unexpected(src.render(*err));
    return value;
}

}  // namespace brenvik::toml_read
