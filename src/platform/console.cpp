#include "platform/console.hpp"

#include <cstdio>
#include <iostream>

namespace brenvik {

void make_stdout_line_buffered() {
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    std::ios::sync_with_stdio(true);
}

}  // namespace brenvik
