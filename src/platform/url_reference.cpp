#include "platform/url_reference.hpp"

#include <optional>

namespace brenvik {
namespace {

struct UrlParts {
    std::optional<std::string_view> scheme, authority, query;
    std::string_view path;
};

// The split of RFC 3986 appendix B; the fragment is left out.
UrlParts split_url(std::string_view text) {
    UrlParts parts;
    text = text.substr(0, text.find('#'));
    if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0 &&
                                           text.find_first_of("/?") > colon) {
        parts.scheme = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        const auto end = text.find_first_of("/?", 2);
        parts.authority = text.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    const auto drop_last_segment = [&] {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) in.remove_prefix(3);
        else if (in.starts_with("./")) in.remove_prefix(2);
        else if (in.starts_with("/./")) in.remove_prefix(2);
        else if (in == "/.") in = "/";
        else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") in = {};
        else {
            const auto next = in.find('/', 1);
            const std::string_view segment = in.substr(0, next);
            out += segment;
            in.remove_prefix(segment.size());
        }
    }
    return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a reference begins with a scheme (RFC 3986 section 3.1): a letter, then letters, digits,
// "+", "-" or ".", up to a ":".
bool has_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return false;
    for (char c : text.substr(1)) {
        if (c == ':') return true;
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// A character a path segment holds as written (RFC 3986 "pchar" without the percent sign), or "/".
bool path_keeps(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> join_url_path(std::string_view base, std::string_view path) {
    if (has_scheme(path) || path.starts_with("//")) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(base);
    if (!path.starts_with('/') && !base.ends_with('/')) out += '/';
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        const bool escape_kept =
            c == '%' && i + 2 < path.size() && is_hex_digit(path[i + 1]) && is_hex_digit(path[i + 2]);
        if (path_keeps(c) || escape_kept) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string resolve_url_reference(std::string_view base_text, std::string_view reference) {
    const UrlParts base = split_url(base_text);
    const UrlParts ref = split_url(reference);
    std::string_view scheme = base.scheme.value_or("");
    std::optional<std::string_view> authority = base.authority;
    std::string path;
    std::optional<std::string_view> query = ref.query;
    if (ref.scheme) {
        scheme = *ref.scheme;
        authority = ref.authority;
        path = remove_dot_segments(ref.path);
    } else if (ref.authority) {
        authority = ref.authority;
        path = remove_dot_segments(ref.path);
    } else if (ref.path.empty()) {
        path = base.path;
        if (!ref.query) query = base.query;
    } else if (ref.path.starts_with('/')) {
        path = remove_dot_segments(ref.path);
    } else {
        std::string merged;
        if (base.authority && base.path.empty()) merged = "/";
        else if (const auto slash = base.path.rfind('/'); slash != std::string_view::npos)
            merged = base.path.substr(0, slash + 1);
        merged += ref.path;
        path = remove_dot_segments(merged);
    }
    std::string out;
    for (char c : scheme) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    out += ':';
    if (authority) out.append("//").append(*authority);
    out += path;
    // An empty query is left out, as the Linux build's HTTP library does.
    if (query && !query->empty()) out.append("?").append(*query);
    return out;
}

}  // namespace brenvik
