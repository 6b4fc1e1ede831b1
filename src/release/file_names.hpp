#pragma once
// Names from the build server that become names on this computer, and the addresses of files.
// A name is accepted only when it is a plain name on every host, so that a published build
// downloads the same everywhere.
#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// True when `name` can be one file or folder name on Windows as on Unix: valid UTF-8, not empty,
// no control character, none of < > : " / \ | ? *, not ending in "." or " " (Windows drops them),
// and not a device name of Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM¹²³, LPT¹²³), with or
// without an extension ("aux.txt").
bool is_portable_name(std::string_view name);

// The local file name of an index `path`: its last component (split at "/" and "\", empty and
// "." components ignored), refused when it begins with "." or is not a portable name.
std::optional<std::string> local_file_name(std::string_view path);

// An index `path` as the path of an address: every byte other than a letter, a digit, "-", ".",
// "_", "~" and the "/" between segments percent-encoded; nothing else changed ("../" stays).
std::string url_path(std::string_view path);
// One segment of an address (a device or catalogue id) by the same rule, its "/" encoded too.
std::string url_segment(std::string_view segment);

}  // namespace brenvik
