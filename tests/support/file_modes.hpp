#pragma once
// Unix file modes in tests: a umask set for a scope, and the permission bits of a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace brenvik::test {

struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    mode_t old;
};

inline mode_t mode_bits(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace brenvik::test
