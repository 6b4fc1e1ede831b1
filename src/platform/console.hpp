#pragma once
// Standard output is flushed at every newline, also into a pipe: the window reads our output
// live, line by line. Output whose reader has gone away is dropped rather than ending the program
// (see process.hpp, Child::Options::outlive_reader).
namespace brenvik {

void make_stdout_line_buffered();

}  // namespace brenvik
