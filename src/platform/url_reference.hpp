#pragma once
// Reading a web address relative to another one.
#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// A URI reference (a redirect's Location) read against the address it came from, by the rules of
// RFC 3986 section 5: dot segments removed, the scheme in lower case, and the fragment dropped,
// since it is never sent to a server (and an empty query with it).
std::string resolve_url_reference(std::string_view base, std::string_view reference);

// `base` (an absolute address) followed directly by `text`, as a catalogue picture's address is
// made: a query in `text` stays a query, the fragment is left out (it is never sent), and of
// `text` only what an address cannot hold is percent-encoded (space, control bytes, bytes past
// ASCII, a "%" that starts no "%XX", and the other bytes no part of an address allows; "[" and
// "]" too, which only a host written whole in brackets holds). Nothing when the result would
// reach another server than `base`: its scheme, host or port differ, or its authority no longer
// reads one way.
std::optional<std::string> append_url_text(std::string_view base, std::string_view text);

}  // namespace brenvik
