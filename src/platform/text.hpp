#pragma once
// UTF-8 text helpers shared by every module.
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes child-process output: every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters of the Unicode White_Space class.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The leading run of characters of `text` that are not white space (as for trim, bytes that are
// not UTF-8 count as part of the word).
std::string_view first_word(std::string_view text);

// The lines of `text`, split at "\n", each without one "\r" that ends it (the last line's too). A
// line break at the end opens no further line; an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Unicode lower case of every character; bytes that are not UTF-8 are kept as they are.
std::string to_lower(std::string_view text);
// The text with its first character in Unicode upper case (which may be several characters,
// "ß" gives "SS") and the rest unchanged.
std::string upper_first(std::string_view text);

// True when the text holds a control character: a C0 control, DEL, or (as UTF-8) a C1 control.
bool has_control_character(std::string_view text);

// The one rule for outside text, whether a server or a phone (or anything on the USB bus that
// answers as one) wrote it: bytes that are not UTF-8 and control characters become U+FFFD, so
// that it can neither steer a terminal nor split a line.
std::string shown_server_text(std::string_view text);

// The same rule for outside text that arrives in pieces, as a child's live output does, one filter
// per stream: line feeds, tabs and carriage returns are kept (so that lines and "\r" progress show
// as the child meant them), and a character split between two pieces is held back until the rest
// arrives. Nothing else is held: a piece is shown as far as it goes, never a line at a time.
class ShownTextStream {
public:
    // What of `bytes` can be shown now.
    std::string feed(std::string_view bytes);
    // At the end of the stream: a character still unfinished, as U+FFFD.
    std::string finish();

private:
    std::string held_;  // the start of an unfinished character, at most three bytes
};

// A text of several lines that holds outside text (a reading error that quotes the line it failed
// on, a tool's standard error): every line shown by the rule above, the line breaks between them
// kept as line feeds ("\r\n" counts as one).
std::string shown_server_lines(std::string_view text);

// Number of Unicode scalar values (for padding texts to a width in characters).
std::size_t char_count(std::string_view utf8);

}  // namespace brenvik
