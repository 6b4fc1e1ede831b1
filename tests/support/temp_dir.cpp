/*
 * mkdtemp fills in the XXXXXX suffix, so each TempDir gets a new folder, whose canonical path is
 * kept; removal ignores every error.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace brenvik::test {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
    std::string templ = (parent / "brenvik-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(templ);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights go back on the top folder only, so that remove_all can list and delete what it
    // holds.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace brenvik::test
