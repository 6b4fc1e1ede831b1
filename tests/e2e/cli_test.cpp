#include <gtest/gtest.h>

#include "support/harness.hpp"

using namespace brenvik::test;

TEST(Cli, VersionPrintsOneLine) {
    Sandbox sb;
    auto r = sb.run({"version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "brenvik 0.1.0\n");
}
