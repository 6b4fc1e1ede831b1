#pragma once
// The one way into a payload image: the mtools programs (mtype, mmd, mcopy, ...).
#include <expected>
#include <string>
#include <vector>

namespace brenvik {

// Runs args[0] with the rest as arguments and MTOOLS_SKIP_CHECK=1 (payload images are plain FAT
// files whose geometry mtools would otherwise question). Returns its standard output, or
// "Không chạy được {} ({}); cài mtools" / "{} thất bại: {}". The program runs in a session of its
// own with no terminal and standard input from the null device, so that Ctrl-C never stops it
// halfway through a write and it never waits for an answer at the terminal.
std::expected<std::string, std::string> run_mtools(const std::vector<std::string>& args);

}  // namespace brenvik
