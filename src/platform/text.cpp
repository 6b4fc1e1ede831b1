/*
 * UTF-8 text helpers built on one validator: valid_sequence_length checks each sequence against
 * Unicode's byte ranges and reports how many bytes of an invalid one to skip, and decode_at turns
 * a checked sequence into a scalar value. Case mapping, trimming and word helpers walk text with
 * these two and never alter invalid bytes. The shown_* functions and ShownTextStream make outside
 * text fit to print by replacing invalid sequences and control characters with one fixed
 * three-byte sequence. ShownTextStream also holds back an unfinished trailing character between
 * calls.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <cwctype>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

namespace brenvik {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid.
// Follows the maximal-subpart rules of Unicode (as WHATWG/most decoders do).
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t* invalid_len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    *invalid_len = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // lo and hi bound only the first continuation byte; later continuation bytes always take
    // 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    // The narrowed ranges after E0, ED, F0 and F4 reject overlong forms, surrogates and values
    // above 10FFFF; for example, E0 80 80 fails at its second byte with invalid_len 1.
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        // Running out of bytes counts the k bytes seen so far as the invalid part, so a truncated
        // E2 82 at the end reports 2.
        if (i + k >= s.size()) { *invalid_len = k; return 0; }
        const unsigned char t = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The bad continuation byte is not consumed: invalid_len k covers only the lead byte and
        // the good continuation bytes before it.
        if (t < l || t > h) { *invalid_len = k; return 0; }
    }
    return need + 1;
}

// The scalar value of the valid sequence of `len` bytes at i.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (len == 1) return c;
    // 0x7F >> len keeps the payload bits of the lead byte: the mask is 1F for len 2 and 07 for len
    // 4.
    char32_t v = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return v;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Writes the shortest form: 1 byte below 80, 2 below 800, 3 below 10000, else 4; for example, E9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Simple (one-to-one) case mappings of the host's Unicode tables.
#ifdef _WIN32
// The C runtime's towlower maps ASCII only; the system's invariant locale maps all of Unicode.
char32_t simple_map(char32_t c, DWORD flag) {
    if (c > 0xFFFF) return c;
    wchar_t in = static_cast<wchar_t>(c), out = in;
    // LCMapStringEx answers with the number of characters written; any answer other than one
    // leaves c as it was.
    return LCMapStringEx(LOCALE_NAME_INVARIANT, flag, &in, 1, &out, 1, nullptr, nullptr, 0) == 1 ? out : c;
}
char32_t simple_lower(char32_t c) { return simple_map(c, LCMAP_LOWERCASE); }
char32_t simple_upper(char32_t c) { return simple_map(c, LCMAP_UPPERCASE); }
#else
locale_t unicode_locale() {
    // Made once; where no C.UTF-8 locale exists, newlocale gives 0 and both maps return c
    // unchanged.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}
char32_t simple_lower(char32_t c) {
    locale_t loc = unicode_locale();
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}
char32_t simple_upper(char32_t c) {
    locale_t loc = unicode_locale();
    return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}
#endif

// Calls `each` with every scalar value of `text`, or with nothing for an invalid byte sequence
// (whose bytes `raw` receives unchanged).
template <typename Each, typename Raw>
void for_each_char(std::string_view text, Each each, Raw raw) {
    std::size_t i = 0, bad = 0;
    while (i < text.size()) {
        // bad tells how many bytes to hand to raw, so invalid input is passed on in the same
        // pieces the validator rejected.
        std::size_t n = valid_sequence_length(text, i, &bad);
        if (n == 0) {
            raw(text.substr(i, bad));
            i += bad;
            continue;
        }
        each(decode_at(text, i, n));
        i += n;
    }
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(
        text,
        [&](char32_t c) {
            // ASCII is lowered by hand, so only non-ASCII characters reach the host's tables.
            if (c == 0x130) out.append("i\xCC\x87");  // İ lowers to i and a combining dot above
            else append_utf8(out, c < 0x80 ? static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c)
                                           : simple_lower(c));
        },
        [&](std::string_view bytes) { out.append(bytes); });
    return out;
}

std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    std::size_t bad = 0;
    std::size_t n = valid_sequence_length(text, 0, &bad);
    // An invalid first byte leaves the whole text as it is.
    if (n == 0) return std::string(text);
    char32_t c = decode_at(text, 0, n);
    // Characters whose upper case is more than one character.
    struct Special {
        char32_t c;
        const char* upper;
    };
    static constexpr Special kSpecial[] = {
        {0xDF, "SS"},   {0x149, "\xCA\xBCN"}, {0x1F0, "J\xCC\x8C"}, {0xFB00, "FF"}, {0xFB01, "FI"},
        {0xFB02, "FL"}, {0xFB03, "FFI"},     {0xFB04, "FFL"},      {0xFB05, "ST"}, {0xFB06, "ST"},
    };
    std::string out;
    bool special = false;
    for (const auto& s : kSpecial)
        if (s.c == c) {
            out = s.upper;
            special = true;
        }
    if (!special) append_utf8(out, simple_upper(c));
    out.append(text.substr(n));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) { ++i; continue; }
        std::size_t n = valid_sequence_length(bytes, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) { out.push_back(bytes[i++]); continue; }
        std::size_t n = valid_sequence_length(bytes, i, &bad);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            // An invalid sequence is replaced as one maximal part: F0 9F 41 gives one three-byte
            // sequence for F0 9F, then A.
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

// Length of the control character at i (C0, DEL, or C1 as the two bytes C2 80..9F), else 0.
std::size_t control_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    // C1 controls are matched only in their two-byte UTF-8 form, so a C2 followed by any other
    // byte is ordinary text.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
        return 2;
    return 0;
}

}  // namespace

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (control_length(text, i) != 0) return true;
    return false;
}

std::string shown_server_text(std::string_view text) {
    // After this repair the text is valid UTF-8, so the byte walk below meets C2 only as a lead
    // byte and copies all other multibyte sequences unchanged.
    const std::string valid = decode_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        if (const std::size_t n = control_length(valid, i); n != 0) {
            out += "\xEF\xBF\xBD";
            i += n;
        } else {
            out += valid[i++];
        }
    }
    return out;
}

std::string ShownTextStream::feed(std::string_view bytes) {
    std::string joined;
    std::string_view data = bytes;
    if (!held_.empty()) {
        // Bytes held back from the last call go first, so a character split across two reads is
        // checked whole.
        joined = std::exchange(held_, {});
        joined.append(bytes);
        data = joined;
    }
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0, bad = 0; i < data.size();) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            // Newline, tab and carriage return pass through so that lines and progress redraws
            // still work; every other C0 byte and DEL is replaced.
            const bool kept = c == '\n' || c == '\t' || c == '\r';
            if (control_length(data, i) != 0 && !kept) out += "\xEF\xBF\xBD";
            else out += data[i];
            ++i;
            continue;
        }
        const std::size_t n = valid_sequence_length(data, i, &bad);
        // Only a prefix that could still become valid is held back: its lead byte is a real lead,
        // and every byte up to the end of the data fitted. For example, data ending in E2 82 holds
        // both bytes, while E2 41 is replaced at once.
        if (n == 0 && c >= 0xC2 && c <= 0xF4 && i + bad == data.size()) {
            held_.assign(data.substr(i));  // every byte so far fits: the rest is still to come
            break;
        }
        if (n == 0 || control_length(data, i) != 0) {
            out += "\xEF\xBF\xBD";
            i += n == 0 ? bad : n;
        } else {
            out.append(data.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string ShownTextStream::finish() { return decode_utf8_lossy(std::exchange(held_, {})); }

std::string shown_server_lines(std::string_view text) {
    std::string out;
    // start may equal size, so the part after the last newline is always visited; when that part
    // is empty it adds nothing.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // A \r is dropped only right before a \n, so CRLF lines come out as LF, and a lone \r
        // anywhere else is replaced as a control.
        const std::size_t line_end = end < text.size() && end > start && text[end - 1] == '\r' ? end - 1 : end;
        out += shown_server_text(text.substr(start, line_end - start));
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

// Bytes that do not form a valid sequence are never white space: trimming stops at them.
std::string_view trim_start(std::string_view text) {
    std::size_t i = 0, bad = 0;
    while (i < text.size()) {
        const std::size_t len = valid_sequence_length(text, i, &bad);
        if (len == 0 || !is_white_space(decode_at(text, i, len))) break;
        i += len;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size(), bad = 0;
    while (end > 0) {
        // The last character starts at most three continuation bytes back; it counts only when
        // the sequence there is valid and ends exactly at `end`.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // Trimming stops when the sequence at start is invalid or does not end exactly at end; for
        // example, a lone trailing 80 backs up to the byte before it, whose length does not reach
        // end.
        const std::size_t len = valid_sequence_length(text, start, &bad);
        if (len != end - start || !is_white_space(decode_at(text, start, len))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view first_word(std::string_view text) {
    std::size_t end = 0, bad = 0;
    while (end < text.size()) {
        const std::size_t len = valid_sequence_length(text, end, &bad);
        if (len != 0 && is_white_space(decode_at(text, end, len))) break;
        end += len != 0 ? len : bad;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A text ending in a newline gives no empty last line, because the loop stops once nothing
        // is left.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty from would match at every position without advancing, so the text comes back
    // unchanged.
    if (from.empty()) return text;
    std::string out;
    std::size_t pos = 0;
    // The search restarts after each match, so matches never overlap and the replacement is never
    // searched; for example, aaa with aa replaced by b gives ba.
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos);
    return out;
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx); on valid UTF-8 that is one per
    // character, so é (C3 A9) counts 1.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace brenvik
