#pragma once
// Standard output is flushed at every newline, also into a pipe: the window reads our output
// live, line by line. Output whose reader has gone away is dropped rather than ending the program
// (see process.hpp, Child::Options::outlive_reader).
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brenvik {

// Every print of our own goes through these: a write whose reader has gone away is dropped and
// the program runs on, on every host (on Windows a failed write would otherwise make {fmt} throw).
void write_out(std::FILE* stream, std::string_view bytes);
template <typename... T>
void print_out(fmt::format_string<T...> format, T&&... args) {
    write_out(stdout, fmt::format(format, std::forward<T>(args)...));
}
template <typename... T>
void print_err(fmt::format_string<T...> format, T&&... args) {
    write_out(stderr, fmt::format(format, std::forward<T>(args)...));
}

// True when our standard output and error lead to one place (one terminal, one pipe or one file,
// as with "2>&1"): a child's two streams then go through one pipe, which keeps them in the order
// the child wrote them.
bool output_streams_shared();

// True when our standard error is a terminal (a console on Windows): a person watches it live.
bool error_stream_is_terminal();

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
