#pragma once
// Standard output is flushed at every newline, also into a pipe: the window reads our output
// live, line by line. Output whose reader has gone away is dropped rather than ending the program
// (see process.hpp, Child::Options::outlive_reader).
#include <string>
#include <vector>

namespace brenvik {

// Also sets up the Windows console: UTF-8 in and out, and no "\r" added to line ends.
void make_stdout_line_buffered();
// Before the program ends: everything printed is passed on, and the Windows console gets back
// the code pages it had before make_stdout_line_buffered.
void finish_console();

// The command-line arguments after the program name, as UTF-8 (on Windows read from the wide
// command line, since argv is in the system's code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Before the window opens: a console that was made for us alone (started from Explorer) is let
// go, so no empty console stands behind the window. Nothing elsewhere.
void release_own_console();

}  // namespace brenvik
