/*
 * Decides whether a name can serve as a file or folder name on Windows as well as other systems.
 * It picks the local file name out of a server path and percent-encodes paths and segments for
 * URLs. local_file_name relies on is_portable_name, which in turn uses the device-name check. The
 * two encoders share one routine that differs only in whether slashes are kept.
 */
#include "release/file_names.hpp"


#include "platform/text.hpp"

namespace brenvik {
namespace {

// Only ASCII letters change, so bytes of multi-byte UTF-8 characters compare exactly.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Windows opens a device for these names, whatever extension follows and with blanks before it.
bool is_windows_device_name(std::string_view name) {
    // The stem ends at the first dot: "com1 .tar.gz" gives "com1 ", trimmed to "com1", which
    // matches COM1 ignoring case.
    std::string_view stem = name.substr(0, name.find('.'));
    while (stem.ends_with(' ')) stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (equal_ignoring_ascii_case(stem, device)) return true;
    for (std::string_view numbered : {"COM", "LPT"}) {
        // Fewer than four characters cannot hold the prefix and a number; COM0 through COM9 and
        // LPT0 through LPT9 count.
        if (stem.size() < 4 || !equal_ignoring_ascii_case(stem.substr(0, 3), numbered)) continue;
        const std::string_view number = stem.substr(3);
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
        if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;  // ¹ ² ³
    }
    return false;
}

}  // namespace

bool is_portable_name(std::string_view name) {
    if (name.empty() || !is_valid_utf8(name) || has_control_character(name)) return false;
    if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos) return false;
    if (name.ends_with('.') || name.ends_with(' ')) return false;
    return !is_windows_device_name(name);
}

std::optional<std::string> local_file_name(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    // Using <= lets the loop read the last part even when the path ends in a separator: "a/b/"
    // yields "b", and "a/./" yields "a".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    // The leading-dot test rejects ".." and hidden names; is_portable_name rejects an empty or
    // separator-only path.
    if (last.starts_with('.') || !is_portable_name(last)) return std::nullopt;
    return std::string(last);
}

namespace {

std::string percent_encoded(std::string_view path, bool keep_slash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // Letters, digits and - . _ ~ stay as they are; every other byte becomes % plus two
        // upper-case hex digits, so a space gives "%20".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || (c == '/' && keep_slash);
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string url_path(std::string_view path) { return percent_encoded(path, true); }

// Unlike url_path, this turns '/' into %2F, so the segment stays a single path level.
std::string url_segment(std::string_view segment) { return percent_encoded(segment, false); }

}  // namespace brenvik
