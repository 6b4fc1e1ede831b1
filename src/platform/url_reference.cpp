/*
 * Splits web addresses into scheme, authority, path and query as RFC 3986 appendix B does, then
 * builds on that split in two ways. resolve_url_reference reads a reference against a base by
 * section 5.2, passing each new path through remove_dot_segments and lowering the scheme.
 * append_url_text adds text to a base, percent-encoding what an address cannot hold, and keeps the
 * result only if the authority is unchanged or origin_of still finds the same scheme, host and
 * port. UrlParts and Origin hold views into the text they came from, so they are valid only while
 * it lives.
 */
#include "platform/url_reference.hpp"

#include <algorithm>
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
    // The fragment is dropped first, so a '#' never ends up in any other part.
    text = text.substr(0, text.find('#'));
    // A colon ends a scheme only when something precedes it and no '/' or '?' comes before it, so
    // "a/b:c" is all path and ":x" has no scheme.
    if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0 &&
                                           text.find_first_of("/?") > colon) {
        parts.scheme = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        // The authority runs to the next '/' or '?', or to the end: for "//h/p?q", end is 3, the
        // authority is "h" and "/p?q" is left.
        const auto end = text.find_first_of("/?", 2);
        parts.authority = text.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    // Everything after the first '?' is query, including any later '?'.
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
    // Consumes `in` from the front, each pass handling one case of the standard's loop; ordinary
    // segments are copied to `out` with their leading slash.
    std::string out;
    // Removes the last segment of `out` along with the slash before it, or empties `out` when it
    // has no slash.
    const auto drop_last_segment = [&] {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    // For "/a/b/../c", passes copy "/a" and "/b", turn "/../c" into "/c" while dropping "/b", then
    // copy "/c", giving "/a/c".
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
            // Leaving "/" keeps a final slash after the parent is dropped: "/a/b/.." gives "/a/".
            drop_last_segment();
        } else if (in == "." || in == "..") in = {};
        else {
            // The search starts at 1, so the segment keeps its own leading slash and stops before
            // the next one.
            const auto next = in.find('/', 1);
            const std::string_view segment = in.substr(0, next);
            out += segment;
            in.remove_prefix(segment.size());
        }
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII-only lowering, independent of the C locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters match regardless of case; every other byte must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// A byte that a path or query holds as written (RFC 3986 unreserved, sub-delims, and the
// delimiters ":", "/", "?" and "@"); "%" is judged with what follows it.
bool address_keeps(char c) {
    // Space, '#', '[', ']' and '%' are not in the list, so append_url_text encodes them, except a
    // '%' that starts a valid escape.
    return is_alpha(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=:/?@").find(c) != std::string_view::npos;
}

// `port` is the written port, the scheme's default for http and https, or 0 for any other scheme
// with no port written.
struct Origin {
    std::string_view scheme, host;
    unsigned port = 0;
};

// Scheme, host and port of an absolute address whose authority reads one way only: at most one
// "@" (parsers differ on which of several ends the user part), a host, and a port of digits (the
// scheme's own when none is written).
std::optional<Origin> origin_of(std::string_view url) {
    const UrlParts parts = split_url(url);
    if (!parts.scheme || !parts.authority) return std::nullopt;
    std::string_view rest = *parts.authority;
    // Host and port are read from after the '@': for "u@h:8080", `rest` becomes "h:8080".
    if (const auto at = rest.find('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
        if (rest.find('@') != std::string_view::npos) return std::nullopt;
    }
    Origin origin{*parts.scheme, rest};
    std::optional<std::string_view> port;
    // A bracketed host keeps its brackets, and only a colon may follow the ']': "[::1]:81" gives
    // host "[::1]" and port "81".
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        origin.host = rest.substr(0, close + 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest[0] != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        origin.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (origin.host.empty()) return std::nullopt;
    // An empty port, as in "h:", falls to the scheme default just as a missing one does.
    if (port && !port->empty()) {
        for (char c : *port) {
            if (!is_digit(c)) return std::nullopt;
            origin.port = origin.port * 10 + static_cast<unsigned>(c - '0');
            // Checking after every digit keeps the value from overflowing: "99999" fails at its
            // fifth digit, while "00080" reads as 80.
            if (origin.port > 65535) return std::nullopt;
        }
    } else if (equal_ignoring_case(origin.scheme, "http")) {
        origin.port = 80;
    } else if (equal_ignoring_case(origin.scheme, "https")) {
        origin.port = 443;
    }
    return origin;
}

}  // namespace

std::optional<std::string> append_url_text(std::string_view base, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const UrlParts before = split_url(base);
    // A base without both scheme and authority is refused outright.
    if (!before.scheme || !before.authority) return std::nullopt;
    std::string out(base.substr(0, base.find('#')));
    // Past a fragment of the base itself, all of the text would be fragment too.
    if (out.size() == base.size()) {
        text = text.substr(0, text.find('#'));
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // A '%' is kept only when two hex digits follow; "%zz", or "%4" at the end, has its
            // '%' encoded as "%25".
            const bool escape_kept =
                c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]);
            if (address_keeps(c) || escape_kept) {
                out += c;
            } else {
                // Encoding works on the unsigned byte: 0xC3 becomes "%C3", since 0xC3 >> 4 is 12
                // ('C') and 0xC3 & 0x0F is 3.
                const auto byte = static_cast<unsigned char>(c);
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            }
        }
    }
    // The usual case: the text went into the path or the query, and the base's authority, as the
    // user wrote it, is untouched.
    if (split_url(out).authority == before.authority) return out;
    const auto was = origin_of(base), now = origin_of(out);
    if (!was || !now || !equal_ignoring_case(was->scheme, now->scheme) || !equal_ignoring_case(was->host, now->host) ||
        was->port != now->port)
        return std::nullopt;
    return out;
}

std::string resolve_url_reference(std::string_view base_text, std::string_view reference) {
    // The reference's query is used unless the reference has neither path nor query, in which case
    // the base's query is kept.
    const UrlParts base = split_url(base_text);
    const UrlParts ref = split_url(reference);
    std::string_view scheme = base.scheme.value_or("");
    std::optional<std::string_view> authority = base.authority;
    std::string path;
    std::optional<std::string_view> query = ref.query;
    // A reference with its own scheme replaces scheme, authority and path, and lacks an authority
    // if it wrote none.
    if (ref.scheme) {
        scheme = *ref.scheme;
        authority = ref.authority;
        path = remove_dot_segments(ref.path);
    } else if (ref.authority) {
        authority = ref.authority;
        path = remove_dot_segments(ref.path);
    } else if (ref.path.empty()) {
        // An empty reference path keeps the base path as written, without dot removal.
        path = base.path;
        if (!ref.query) query = base.query;
    } else if (ref.path.starts_with('/')) {
        path = remove_dot_segments(ref.path);
    } else {
        std::string merged;
        if (base.authority && base.path.empty()) merged = "/";
        else if (const auto slash = base.path.rfind('/'); slash != std::string_view::npos)
            merged = base.path.substr(0, slash + 1);
        // A relative path replaces the base path's last segment: "/a/b" and "c/../d" merge to
        // "/a/c/../d", which becomes "/a/d".
        merged += ref.path;
        path = remove_dot_segments(merged);
    }
    std::string out;
    // Only the scheme is lowered; the authority keeps its case.
    for (char c : scheme) out += lower(c);
    out += ':';
    if (authority) out.append("//").append(*authority);
    out += path;
    // An empty query is left out, as the Linux build's HTTP library does.
    if (query && !query->empty()) out.append("?").append(*query);
    return out;
}

}  // namespace brenvik
