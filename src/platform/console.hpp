#pragma once
// Standard output is flushed at every newline, also into a pipe: the window reads our output
// live, line by line.
namespace brenvik {

void make_stdout_line_buffered();

}  // namespace brenvik
