#pragma once
// A shared test that needs what only the Unix build has (a POSIX shell, git, symbolic links,
// file names that are not UTF-8, Linux programs that Wine cannot start) opens with
// SKIP_ON_WINDOWS("why"): the Windows run reports it as skipped, with the reason.
#include <gtest/gtest.h>

#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "Unix only: " << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif
