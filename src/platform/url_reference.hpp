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

// The address of `path` below `base` (an address of scheme, host and perhaps a path): `base`,
// a "/" unless one of them gives it, and `path` with what a path cannot hold as written
// percent-encoded (space, "?", "#", a "%" that starts no "%XX", bytes past ASCII), so that all of
// it stays in the path and the address keeps `base`'s scheme, host and port. Nothing when `path`
// names an address of its own (a scheme, or "//" and a host): it would lead to another server.
std::optional<std::string> join_url_path(std::string_view base, std::string_view path);

}  // namespace brenvik
