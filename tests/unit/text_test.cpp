#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.hpp"

using brenvik::decode_utf8_lossy;
using brenvik::first_word;
using brenvik::is_valid_utf8;
using brenvik::split_lines;
using brenvik::to_lower;
using brenvik::trim;
using brenvik::upper_first;

TEST(Text, LossyDecodingReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"Lỗi", "Lỗi"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE1\xBB", "\xEF\xBF\xBD"},                      // truncated 3-byte sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong form: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("  \t XOA \r\n"), "XOA");
    EXPECT_EQ(trim("\u00A0\u3000XOA\u2003"), "XOA");
    EXPECT_EQ(trim("\u200BXOA"), "\u200BXOA");  // zero-width space is not White_Space
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \u2028 "), "");
}

TEST(Text, CaseMappingFollowsUnicodeAndKeepsBytesThatAreNotUtf8) {
    const std::pair<const char*, const char*> lower[] = {
        {"Xiaomi PAD", "xiaomi pad"},
        {"ĐIỆN THOẠI", "điện thoại"},
        {"ΣΟΦΙΑ Ärger", "σοφια ärger"},
        {"\u0130stanbul", "i\u0307stanbul"},  // İ becomes two characters
        {"A\xff" "B\xE1\xBB", "a\xff" "b\xE1\xBB"},
        {"", ""},
    };
    for (const auto& [in, out] : lower) EXPECT_EQ(to_lower(in), out) << in;
    const std::pair<const char*, const char*> upper[] = {
        {"iPhone", "IPhone"}, {"ßeta", "SSeta"}, {"đà Nẵng", "Đà Nẵng"}, {"ﬁx", "FIx"},
        {"1plus", "1plus"},   {"\xff" "abc", "\xff" "abc"}, {"", ""},
    };
    for (const auto& [in, out] : upper) EXPECT_EQ(upper_first(in), out) << in;
}

TEST(Text, TrimStopsAtBytesThatAreNotUtf8) {
    // Truncated, stray and overlong sequences are never white space, wherever they stand.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xe2\x80", "\xe2\x80"},
        {" \xe2\x80 ", "\xe2\x80"},
        {"XOA\xe2\x80", "XOA\xe2\x80"},
        {"\xe2\x80XOA\n", "\xe2\x80XOA"},
        {"\xe1\x9a", "\xe1\x9a"},
        {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
        {" \x80\xe2\x80\xa8", "\x80"},       // U+2028 after a stray byte is still trimmed
        {"\xc0\xa0 x \xc0\xa0", "\xc0\xa0 x \xc0\xa0"},  // overlong space
        {"\xa0x\xa0", "\xa0x\xa0"},           // NBSP's second byte alone
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, WordsEndAtUnicodeWhiteSpaceAndLinesAtLineFeeds) {
    // A word takes whole characters, and bytes that are not UTF-8 belong to it like in trim, so
    // that a broken lead byte cannot swallow the space after it.
    const std::pair<std::string, std::string> words[] = {
        {"abc123\tdevice", "abc123"}, {"Lỗi\u3000x", "Lỗi"}, {"ab\xC3 cd", "ab\xC3"},
        {"\xF0\x9F\x98\x80\u2003x", "\xF0\x9F\x98\x80"}, {"whole", "whole"}, {" x", ""},
    };
    for (const auto& [in, out] : words) EXPECT_EQ(first_word(in), out) << in;

    using Lines = std::vector<std::string_view>;
    const std::pair<std::string, Lines> lines[] = {
        {"a\r\nb\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"a\r", {"a"}},
        {"a\r\r\n", {"a\r"}},  {"\n", {""}},              {"", {}},
    };
    for (const auto& [in, out] : lines) EXPECT_EQ(split_lines(in), out) << in;
}

TEST(Text, ServerTextCannotSteerATerminalOrSplitALine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\x1b]0;title\x07\x1b[2Jb", "a\uFFFD]0;title\uFFFD\uFFFD[2Jb"},
        {"line\rforged\nsecond\t", "line\uFFFDforged\uFFFDsecond\uFFFD"},
        {"\x7f\u0080\u009b\u009f", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // DEL and the C1 controls
        {"caf\xe9", "caf\uFFFD"},
        {"\u00a0\u00e9\u200e", "\u00a0\u00e9\u200e"},  // letters and format characters stay
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(brenvik::shown_server_text(in), out) << in;
        EXPECT_EQ(brenvik::has_control_character(in), in != "caf\xe9" && in != "\u00a0\u00e9\u200e") << in;
    }
    // Several lines: each line by the same rule, the line feeds kept.
    EXPECT_EQ(brenvik::shown_server_lines("1 | a\rb\x1b\n  | ^\n\n"), "1 | a\uFFFDb\uFFFD\n  | ^\n\n");
    EXPECT_EQ(brenvik::shown_server_lines(""), "");
    // A tool's standard error on Windows: "\r\n" is one line break, a lone "\r" is still refused.
    EXPECT_EQ(brenvik::shown_server_lines("error: a\r\nb\r\r\n\r"), "error: a\nb\uFFFD\n\uFFFD");
}

namespace {

// The whole stream fed to one filter in the given pieces.
std::string shown_in_pieces(const std::vector<std::string_view>& pieces) {
    brenvik::ShownTextStream filter;
    std::string out;
    for (auto piece : pieces) out += filter.feed(piece);
    return out + filter.finish();
}

}  // namespace

TEST(Text, LiveOutputIsShownByTheSameRuleWhereverItIsSplit) {
    const std::string R = "\uFFFD";
    const std::pair<std::string, std::string> cases[] = {
        // Lines, tabs and "\r" progress are what a tool's output is made of: they stay.
        {"Lỗi\tx\r\n 45%\r 90%\r", "Lỗi\tx\r\n 45%\r 90%\r"},
        {"\x1b]0;title\x07\x1b[2J\x1b[31mred\x1b[8m", R + "]0;title" + R + R + "[2J" + R + "[31mred" + R + "[8m"},
        {"\x1b]8;;http://evil/\x1b\\click\x1b]8;;\x1b\\", R + "]8;;http://evil/" + R + "\\click" + R + "]8;;" + R + "\\"},
        {std::string("\0\x0b\x0c\x7f", 4), R + R + R + R},
        {"\u0080\u009b\u009f\u00a0", R + R + R + "\u00a0"},  // C1 controls as UTF-8; NBSP stays
        {"a\x80\x9b\x9f" "b", "a" + R + R + R + "b"},        // the same bytes alone
        {"\xC0\xAF\xC1\x9B", R + R + R + R},                  // overlong forms
        {"\xE0\x80\xAF\xED\xA0\x80", R + R + R + R + R + R},  // overlong, surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                  // past U+10FFFF
        {"x\xF0\x9F\x98\x80y\xE1\xBB\x8F", "x\xF0\x9F\x98\x80y\xE1\xBB\x8F"},
        {"\xE1\xBBx", R + "x"},                               // cut short inside the stream
        {"ab\xF0\x9F\x98", "ab" + R},                         // cut short at its end
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(shown_in_pieces({in}), out) << in;
        for (std::size_t at = 0; at <= in.size(); ++at) {
            const std::string_view s = in;
            EXPECT_EQ(shown_in_pieces({s.substr(0, at), s.substr(at)}), out) << in << " split at " << at;
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < in.size(); ++i) bytes.push_back(std::string_view(in).substr(i, 1));
        EXPECT_EQ(shown_in_pieces(bytes), out) << in << " byte by byte";
    }
}

TEST(Text, LiveOutputHoldsBackOnlyAnUnfinishedCharacter) {
    brenvik::ShownTextStream filter;
    EXPECT_EQ(filter.feed("Sending 'boot'"), "Sending 'boot'");  // no line end needed
    EXPECT_EQ(filter.feed(" 45%\r\xE1"), " 45%\r");
    EXPECT_EQ(filter.feed("\xBB"), "");
    EXPECT_EQ(filter.feed("\x8F!"), "\xE1\xBB\x8F!");
    EXPECT_EQ(filter.finish(), "");
    // A start byte that cannot begin a character is not held.
    EXPECT_EQ(filter.feed("\xF8"), "\uFFFD");
    EXPECT_EQ(filter.feed("\xC3"), "");
    EXPECT_EQ(filter.finish(), "\uFFFD");
    EXPECT_EQ(filter.finish(), "");
}
