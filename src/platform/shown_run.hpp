#pragma once
// Children whose output reaches the user: what they print is passed on as it arrives, but as
// outside text, so that a phone (or a server a tool quotes) cannot steer the user's terminal.
#include <expected>
#include <string>

#include "platform/process.hpp"

namespace brenvik {

// Runs under the watch with our standard input, passing what the child prints on to our standard
// output and error, each stream through its own ShownTextStream (both on one pipe, given on as
// stream 0 to our standard output, where ours lead to one place). `watch.output` still gets every
// piece as the child wrote it, before it is shown. A character left unfinished at the end is shown
// before this returns, so that whatever we print next comes after all of the child's output.
// A Ctrl-C or SIGTERM meanwhile is deferred (see OutputWatch::stop): the child is read to its end,
// all it printed is shown, and then the program stops as the signal would have stopped it.
std::expected<ExitStatus, std::string> run_shown(const ProcessSpec& spec, OutputWatch watch = {});

}  // namespace brenvik
