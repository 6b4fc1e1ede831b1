#include "support/source_repos.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/assets.hpp"

namespace fs = std::filesystem;

namespace brenvik::test {

// Only the first match is replaced: replace_once("a-b-b", "b", "c") gives "a-c-b". A missing
// `from` throws instead of returning the text unchanged, so a changed asset cannot quietly keep
// its built-in addresses.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
    return text.replace(at, from.size(), to);
}

SourceFixture::SourceFixture() {
    remotes = box.root() / "remotes";
    engine = box.root() / "engine";
    dev = engine / "sheng";
    // The script gets the remotes folder as its only argument; its standard output carries the
    // revisions read below.
    RunResult made = run_program("bash", {(support_dir() / "make_source_repos.sh").string(), remotes.string()}, {});
    if (made.exit_code != 0) throw std::runtime_error("fixture: " + made.err);
    std::istringstream revs(made.out);
    std::string name;
    // Four words are read as name, revision, name, revision, and the names are dropped, so the
    // script's output order alone decides which revision is Tolvex's and which is sheng's. A
    // shorter output leaves the later revisions empty.
    revs >> name >> tolvex_rev >> name >> sheng_rev;

    // Submodules over file:// must be allowed explicitly in current git.
    options.env = {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "protocol.file.allow"}, {"GIT_CONFIG_VALUE_0", "always"}};
    options.unset_env = {"TOLVEX_UNIQUE_CHIP_ID", "TOLVEX_IPSW"};
    // The interpreter's own folder first, so that the steps' python3 skips any launcher.
    RunResult py = run_program("python3", {"-c", "import os, sys; print(os.path.dirname(sys.executable))"}, {});
    const char* path = std::getenv("PATH");
    // Only the first line of python's output is used. Without PATH in the environment,
    // /usr/bin:/bin follows the interpreter's folder.
    options.env["PATH"] = py.out.substr(0, py.out.find('\n')) + ":" + (path ? path : "/usr/bin:/bin");
    write_profile(profile_text());
}

std::string SourceFixture::url(const std::string& name) const { return "file://" + (remotes / name).string(); }

std::string SourceFixture::profile_text() const {
    std::string t(brenvik::asset("devices.toml"));
    t = replace_once(t, "https://git.example.org/tolvex/Tolvex.git", url("Tolvex"));
    t = replace_once(t, "https://git.example.org/tolvex/Tolvex-sheng.git", url("Tolvex-sheng"));
    t = replace_once(t, "https://git.example.org/tolvex/uefi-sheng.git", url("uefi-sheng"));
    // The profile's pinned commits become the revisions the script just reported, so `setup`
    // checks out commits that exist in the local repositories.
    t = replace_once(t, "47657585ad2b357de7d544e7bd94057d0cef6c13", tolvex_rev);
    t = replace_once(t, "9a69dc2de2a8aade744b2187693e9c69c03625a0", sheng_rev);
    // The firmware repository is cloned at its tip.
    t = replace_once(t, "rev = \"4e782bdcb040f3e5b1754b7f11f28a75e1a98871\"\n", "");
    return t;
}

void SourceFixture::write_profile(const std::string& text) const { box.write_user_profiles(text); }

// `--dir` and the engine folder always come after the caller's arguments, and the fixture's
// `options` go with every run.
RunResult SourceFixture::run(std::vector<std::string> args) const {
    args.push_back("--dir");
    args.push_back(engine.string());
    return box.run(args, options);
}

// `-C folder` goes before the caller's arguments. Only standard output comes back: the exit code
// and standard error are not looked at.
std::string SourceFixture::git(const fs::path& folder, std::vector<std::string> args) const {
    args.insert(args.begin(), {"-C", folder.string()});
    return run_program("git", args, {}).out;
}

}  // namespace brenvik::test
