#pragma once
// The one reader of interactive answers (the flash confirmation, the image choice, the console
// menu).
#include <string>
#include <string_view>

namespace brenvik {

// Prints the prompt without a newline, flushes, reads one line of standard input and returns it
// through unwrap_answer. At the end of input (or on a read error) it returns what was read before,
// usually the empty text.
std::string prompt_line(std::string_view prompt);

// White space trimmed at both ends, then every leading and trailing ' and " removed: a path dragged
// in from a file manager arrives quoted.
std::string unwrap_answer(std::string_view line);

}  // namespace brenvik
