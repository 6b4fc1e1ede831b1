#pragma once
// Reading a web address relative to another one.
#include <string>
#include <string_view>

namespace brenvik {

// A URI reference (a redirect's Location) read against the address it came from, by the rules of
// RFC 3986 section 5: dot segments removed, the scheme in lower case, and the fragment dropped,
// since it is never sent to a server (and an empty query with it).
std::string resolve_url_reference(std::string_view base, std::string_view reference);

}  // namespace brenvik
