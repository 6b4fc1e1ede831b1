#pragma once
// The built-in device's sources as local stand-ins (make_source_repos.sh), and the built-in sheng
// profile pointed at them: for `setup` and `build` over file:// addresses, with real git, sh, bash
// and python3.
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace brenvik::test {

// `text` with the first `from` replaced by `to`; a fixture text that is not there is a fault of
// the test and throws.
std::string replace_once(std::string text, const std::string& from, const std::string& to);

struct SourceFixture {
    Sandbox box;
    std::filesystem::path remotes, engine, dev;
    std::string tolvex_rev, sheng_rev;
    RunOptions options;

    SourceFixture();

    std::string url(const std::string& name) const;
    // The built-in profile with the stand-ins' addresses and pinned commits.
    std::string profile_text() const;
    void write_profile(const std::string& text) const;
    // The executable with `args`, `--dir` and the engine folder.
    RunResult run(std::vector<std::string> args) const;
    // git's standard output for `git -C folder args...`.
    std::string git(const std::filesystem::path& folder, std::vector<std::string> args) const;
};

}  // namespace brenvik::test
